import { ArrowLeftRight, X } from 'lucide-react';
import type { CSSProperties } from 'react';
import { engineFamily } from '@/lib/engines';
import { keyLabel } from '@/lib/keys';
import { splitWorkspaceKey } from '@/lib/workspace';
import { useAppStore } from '@/store/appStore';
import type { Pane, WorkspaceTab } from '@/store/types';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { paneLabel } from '@/shell/tabModel';
import { Slot } from './Slot';

// The engine family of a tab's session: the open session's kind, else the kind of the
// instance or saved connection its key names; a container without a session is SQL.
function useTabFamily(tab: WorkspaceTab) {
  return useAppStore((s) => {
    const key = tab.sessionKey;
    if (!key) return 'sql';
    const sess = s.sessions[key];
    if (sess) return engineFamily(sess.info.kind);
    const [kind, id] = splitWorkspaceKey(key);
    if (kind === 'instance') return engineFamily(s.instances.find((i) => i.id === id)?.engine);
    if (kind === 'conn') return engineFamily(s.connections.find((c) => c.id === id)?.kind);
    return 'sql';
  });
}

const byKind: Record<string, Record<'sql' | 'document' | 'keyvalue', string>> = {
  table: { sql: 'TableDataTab', document: 'CollectionTab', keyvalue: 'RedisKeyTab' },
  query: { sql: 'SqlEditorTab', document: 'MongoShellTab', keyvalue: 'RedisConsoleTab' },
};

const single: Record<string, string> = {
  services: 'ServicesPage',
  connections: 'ConnectionsHome',
  changes: 'ChangesTab',
  diagram: 'ErDiagramTab',
  users: 'UsersTab',
  processes: 'ProcessesTab',
  objects: 'ObjectsTab',
  diff: 'SchemaDiffTab',
};

export function TabPane({
  tab,
  active,
  pane,
  focused,
  style,
  split,
}: {
  tab: WorkspaceTab;
  active: boolean;
  pane?: Pane;
  focused?: boolean;
  style?: CSSProperties;
  split?: boolean;
}) {
  const family = useTabFamily(tab);
  const kind = String(tab.kind);
  const screen = byKind[kind]?.[family] ?? single[kind] ?? 'Unknown screen';
  const store = useAppStore.getState;
  const props = kind === 'connections' ? { tab, active, visible: active } : { tab, active };

  return (
    <div
      data-pane={active ? (pane ?? 'primary') : undefined}
      data-tab-pane={tab.id}
      hidden={!active}
      inert={!active || undefined}
      onMouseDown={() => active && pane && store().focusPane(pane)}
      style={active ? style : undefined}
      className={cx('absolute inset-0 flex flex-col', !active && 'hidden')}
    >
      {active && split && (
        <div className="flex h-[26px] shrink-0 items-center gap-2 border-b border-line-soft bg-[var(--surface-subbar)] px-2 text-xs">
          <span className={cx('size-1.5 rounded-full', focused ? 'bg-accent' : 'bg-fg-faint/50')} />
          <span className={cx('flex-1 truncate', focused ? 'text-fg' : 'text-fg-subtle')}>{paneLabel(tab)}</span>
          {pane === 'secondary' && (
            <>
              <IconButton label="Swap Panes" size="sm" onClick={() => store().swapSplitPanes()}>
                <ArrowLeftRight className="size-3" />
              </IconButton>
              <IconButton label={`Close Split Pane (${keyLabel('⌘\\')})`} size="sm" onClick={() => store().closeSplit()}>
                <X className="size-3" />
              </IconButton>
            </>
          )}
        </div>
      )}
      <div className="relative min-h-0 flex-1">
        <Slot name={screen} {...props} />
      </div>
    </div>
  );
}
