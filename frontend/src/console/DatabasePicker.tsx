import { useAppStore } from '@/store/appStore';
import { Dropdown } from '@/ui/inputs';

interface Props {
  tabId: string;
  label: string;
  value: string;
  databases: string[];
  name?: (database: string) => string;
  className?: string;
  plainClassName?: string;
}

// The database a console tab runs in: a choice when the server has several, else its name.
export function DatabasePicker({ tabId, label, value, databases, name = (d) => d, className, plainClassName = 'truncate px-1 font-mono text-xs text-fg-muted' }: Props) {
  if (databases.length <= 1) return <span className={plainClassName}>{name(value)}</span>;
  return (
    <Dropdown aria-label={label} value={value} onChange={(e) => useAppStore.getState().updateTab(tabId, { database: e.target.value })} className={className}>
      {databases.map((d) => (
        <option key={d} value={d}>
          {name(d)}
        </option>
      ))}
    </Dropdown>
  );
}
