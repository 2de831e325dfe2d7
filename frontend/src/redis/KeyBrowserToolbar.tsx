import { Activity, History, Plus, RefreshCw, SquareTerminal } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { DatabasePicker } from '@/sidebar/DatabasePicker';
import { useAppStore } from '@/store/appStore';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';

interface Props {
  sessionKey: string;
  database: string;
  databases: string[];
  scanning: boolean;
  onNewKey: () => void;
  onScan: () => void;
}

export function KeyBrowserToolbar({ sessionKey, database, databases, scanning, onNewKey, onScan }: Props) {
  const store = useAppStore.getState;
  return (
    <div className="flex shrink-0 items-center gap-0.5 px-2 pt-2">
      <DatabasePicker sessionKey={sessionKey} database={database} databases={databases} label={(d) => `db${d}`} />
      <IconButton label="New Key" size="sm" onClick={onNewKey}>
        <Plus className="size-3.5" />
      </IconButton>
      <IconButton label={`New Console (${keyLabel('⌘T')})`} size="sm" onClick={() => store().openQuery(sessionKey)}>
        <SquareTerminal className="size-3.5" />
      </IconButton>
      <IconButton label="Active Clients" size="sm" onClick={() => store().openProcesses(sessionKey)}>
        <Activity className="size-3.5" />
      </IconButton>
      <IconButton label="Changes" size="sm" onClick={() => store().openChanges(sessionKey)}>
        <History className="size-3.5" />
      </IconButton>
      <IconButton label="Scan Keys" size="sm" onClick={onScan}>
        <RefreshCw className={cx('size-3.5', scanning && 'animate-spin')} />
      </IconButton>
    </div>
  );
}
