import { Database } from 'lucide-react';
import { useAppStore } from '@/store/appStore';
import { Dropdown } from '@/ui/inputs';

interface Props {
  sessionKey: string;
  database: string;
  databases: string[];
  // How a database is named in the sidebar.
  label?: (database: string) => string;
  title?: string;
}

// The session's database: a choice when there are several, its name when there is one.
export function DatabasePicker({ sessionKey, database, databases, label = (d) => d, title }: Props) {
  if (databases.length > 1) {
    return (
      <Dropdown aria-label="Database" className="min-w-0 flex-1" value={database} onChange={(e) => useAppStore.getState().setDatabase(sessionKey, e.target.value)}>
        {databases.map((d) => (
          <option key={d} value={d}>
            {label(d)}
          </option>
        ))}
      </Dropdown>
    );
  }
  return (
    <span title={title} className="inline-flex h-7 min-w-0 flex-1 items-center gap-1.5 rounded-md px-1.5 text-sm text-fg-muted">
      <Database className="size-3.5 shrink-0 text-fg-subtle" />
      <span className="truncate font-medium">{label(database)}</span>
    </span>
  );
}
