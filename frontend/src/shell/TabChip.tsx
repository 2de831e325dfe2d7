import { X } from 'lucide-react';
import type { MouseEvent } from 'react';
import { useTabActivityStore } from '@/lib/tabActivity';
import { keyLabel } from '@/lib/keys';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { LoadingSpinner } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { TabIcon, tabLabel, tabTooltip } from './tabModel';

export interface TabChipProps {
  tab: WorkspaceTab;
  active: boolean;
  inSplit: boolean;
  showDatabase: boolean;
  // Another tab shows a table of the same name from another schema.
  showSchema?: boolean;
  onContextMenu: (e: MouseEvent, tab: WorkspaceTab) => void;
}

export function TabChip({ tab, active, inSplit, showDatabase, showSchema = false, onContextMenu }: TabChipProps) {
  const activity = useTabActivityStore((s) => s.activity[tab.id]);
  const sessionName = useAppStore((s) => (tab.sessionKey ? s.sessions[tab.sessionKey]?.info.name : undefined));
  const live = !tab.sessionKey || sessionName !== undefined;
  const fixed = tab.kind === 'services' || tab.kind === 'connections';
  const pending = activity === 'pending';
  const label = tabLabel(tab, showSchema);

  return (
    <div
      role="tab"
      aria-selected={active}
      data-tab-id={tab.id}
      title={tabTooltip(tab, sessionName)}
      onMouseDown={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          if (!fixed) void useAppStore.getState().closeTab(tab.id);
        } else if (e.button === 0) {
          useAppStore.getState().activateTab(tab.id);
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onContextMenu(e, tab);
      }}
      className={cx(
        'group/chip relative flex h-7 max-w-[220px] min-w-0 shrink-0 items-center gap-1.5 rounded-md pr-1 pl-2 text-sm transition-colors',
        active ? 'bg-raised text-fg shadow-[var(--shadow-btn)] ring-1 ring-line-soft ring-inset' : 'text-fg-subtle hover:bg-hover hover:text-fg-muted',
        !live && 'opacity-60',
      )}
    >
      {activity === 'busy' ? (
        <LoadingSpinner className="size-3.5 shrink-0" />
      ) : (
        <TabIcon kind={String(tab.kind)} className={cx('size-3.5 shrink-0', active ? 'text-accent' : 'text-fg-faint')} />
      )}
      <span className="truncate">{label}</span>
      {showDatabase && tab.database && <span className="shrink-0 truncate text-xs text-fg-faint">{tab.database}</span>}
      {inSplit && <span title="Open in Split Pane" className="size-1.5 shrink-0 rounded-full bg-accent" />}
      {!fixed && (
        <button
          type="button"
          aria-label={pending ? 'Close tab with pending changes' : 'Close tab'}
          title={pending ? 'Uncommitted changes · Close tab' : `Close tab (${keyLabel('⌘W')})`}
          onMouseDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            void useAppStore.getState().closeTab(tab.id);
          }}
          className={cx(
            'group/close flex size-[18px] shrink-0 items-center justify-center rounded hover:bg-active',
            !pending && !active && 'opacity-0 group-hover/chip:opacity-100',
          )}
        >
          {pending ? (
            <>
              <span className="size-2 rounded-full bg-pending group-hover/close:hidden" />
              <X className="hidden size-3 group-hover/close:block" />
            </>
          ) : (
            <X className="size-3" />
          )}
        </button>
      )}
    </div>
  );
}
