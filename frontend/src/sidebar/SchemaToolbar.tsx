import { Plus, RefreshCw, Wrench } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { DatabasePicker } from './DatabasePicker';
import type { MenuPoint, OpenMenu } from './openMenu';

const menuAt = (el: HTMLElement): MenuPoint => {
  const r = el.getBoundingClientRect();
  return { clientX: r.left, clientY: r.bottom + 4, preventDefault: () => {} };
};

interface Props {
  sessionKey: string;
  entry: SessionEntry;
  serverSql: boolean;
  tools: PopupMenuEntry[];
  openMenu: OpenMenu;
  onNewDatabase: () => void;
}

// The database shown, and what acts on the whole of it.
export function SchemaToolbar({ sessionKey, entry, serverSql, tools, openMenu, onNewDatabase }: Props) {
  const dbName = entry.database || 'main';
  return (
    <div className="flex shrink-0 items-center gap-1 px-2 pt-2">
      <DatabasePicker sessionKey={sessionKey} database={entry.database} databases={entry.databases} label={(d) => d || 'main'} title={dbName} />
      {serverSql && (
        <IconButton label="New Database…" size="sm" onClick={onNewDatabase}>
          <Plus className="size-3.5" />
        </IconButton>
      )}
      <IconButton label={`Refresh (${keyLabel('⌘R')})`} size="sm" onClick={() => void useAppStore.getState().refreshSession(sessionKey)}>
        <RefreshCw className={cx('size-3.5', entry.tablesLoading && 'animate-spin')} />
      </IconButton>
      {tools.length > 0 && (
        <IconButton label="Database Tools" size="sm" onClick={(e) => openMenu(menuAt(e.currentTarget), tools)}>
          <Wrench className="size-3.5" />
        </IconButton>
      )}
    </div>
  );
}
