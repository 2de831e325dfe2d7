import { Plus, RefreshCw, ShieldCheck } from 'lucide-react';
import type { RefObject } from 'react';
import { useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { HomeFilterField } from './HomeFilterField';
import { HomeSelectionBar } from './HomeSelectionBar';
import type { HomeView } from './homeModel';
import type { HomeData } from './useHomeData';
import type { HomeSelection } from './useHomeSelection';

const store = () => useAppStore.getState();

// The header of the Connections home: the view's title and count, the filter, and either
// the selection's actions or the screen's.
export function HomeToolbar({
  view,
  data,
  selection,
  filter,
  onFilter,
  filterRef,
  onDeleteSelected,
  onBackupMenu,
  onNewConnection,
}: {
  view: HomeView;
  data: HomeData;
  selection: HomeSelection;
  filter: string;
  onFilter: (text: string) => void;
  filterRef: RefObject<HTMLInputElement | null>;
  onDeleteSelected: () => void;
  onBackupMenu: (button: HTMLElement) => void;
  onNewConnection: (folder?: string) => void;
}) {
  const { visible, shownContainers } = data;
  const titles = { all: 'All Connections', active: 'Active Connections', ungrouped: 'Ungrouped', docker: data.runtimeName };
  const title = view.kind === 'folder' ? view.name : titles[view.kind];
  const count = view.kind === 'docker' ? shownContainers.length : view.kind === 'active' ? visible.length + shownContainers.length : visible.length;
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-line-soft px-4 py-2.5">
      <h1 className="truncate text-lg font-semibold">{title}</h1>
      <span className="rounded-full bg-[var(--surface-chip)] px-1.5 text-xs text-fg-subtle tabular-nums">{count}</span>
      <HomeFilterField value={filter} onChange={onFilter} inputRef={filterRef} />
      <span className="flex-1" />
      {selection.selectMode ? (
        <HomeSelectionBar order={data.order} selection={selection} onDelete={onDeleteSelected} />
      ) : (
        <>
          {view.kind === 'docker' ? (
            <PushButton size="sm" icon={<RefreshCw className={cx('size-3.5', data.dockerLoading && 'animate-spin')} />} onClick={() => void store().refreshDocker()}>
              Refresh
            </PushButton>
          ) : (
            data.connections.length > 0 && (
              <PushButton size="sm" variant="ghost" onClick={selection.enter}>
                Select
              </PushButton>
            )
          )}
          <PushButton size="sm" onClick={() => store().set({ modal: { type: 'import-app' } })}>
            Import from App…
          </PushButton>
          <PushButton size="sm" onClick={() => store().set({ modal: { type: 'import-url' } })}>
            Import URL
          </PushButton>
          <IconButton label="Encrypted Backup & Restore" onClick={(e) => onBackupMenu(e.currentTarget)}>
            <ShieldCheck className="size-4" />
          </IconButton>
          <PushButton size="sm" variant="primary" icon={<Plus className="size-3.5" />} onClick={() => onNewConnection(view.kind === 'folder' ? view.name : undefined)}>
            New Connection
          </PushButton>
        </>
      )}
    </div>
  );
}
