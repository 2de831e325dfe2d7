import { useRef, useState } from 'react';
import type { Connection } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { PopupMenu } from '@/ui/PopupMenu';
import { DeleteConnectionsDialog } from './DeleteConnectionsDialog';
import { FolderDialog, type FolderDialogMode } from './FolderDialog';
import { HomeDragGhost } from './HomeDragGhost';
import { homeEmptyState } from './homeEmptyState';
import { HomeList } from './HomeList';
import type { HomeView } from './homeModel';
import { HomeRail } from './HomeRail';
import { HomeToolbar } from './HomeToolbar';
import { useHomeActions } from './useHomeActions';
import { useHomeData } from './useHomeData';
import { useHomeDrag } from './useHomeDrag';
import { useHomeKeys } from './useHomeKeys';
import { useHomeMenus } from './useHomeMenus';
import { useHomeSelection } from './useHomeSelection';

export function ConnectionsHome({ active = true }: { active?: boolean }) {
  const [view, setView] = useState<HomeView>({ kind: 'all' });
  const [filter, setFilter] = useState('');
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [folderDialog, setFolderDialog] = useState<FolderDialogMode | null>(null);
  const [batch, setBatch] = useState<string[] | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);

  const data = useHomeData(view, filter, collapsed);
  const selection = useHomeSelection(data.connections, data.order);
  const actions = useHomeActions(data, view, setView);
  const drag = useHomeDrag({ onDropConnection: (id, folder) => void actions.moveToFolder(id, folder), onReorder: (n, t, b) => void actions.reorderFolders(n, t, b) });
  const menus = useHomeMenus(data, selection, actions, {
    newFolder: () => setFolderDialog({ mode: 'create' }),
    renameFolder: (oldName) => setFolderDialog({ mode: 'rename', oldName }),
    deleteBatch: setBatch,
  });
  useHomeKeys(active, filterRef, {
    blocked: batch !== null || folderDialog !== null,
    selectMode: selection.selectMode,
    selectedCount: selection.selected.size,
    leave: selection.leave,
    selectAll: () => selection.choose(data.order),
    deleteSelected: () => setBatch([...selection.selected]),
  });

  const choose = (v: HomeView) => {
    if (drag.suppressClick.current) return;
    setView(v);
    if (v.kind === 'docker') void useAppStore.getState().refreshDocker();
  };
  const markFor = (name: string) => (drag.folderDrag?.mark?.target === name ? (drag.folderDrag.mark.before ? 'before' : 'after') : null);
  const collapse = (id: string) =>
    setCollapsed((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <div className="flex h-full min-h-0 bg-panel" data-screen="connections-home">
      <HomeRail
        view={view}
        counts={data.counts}
        containers={data.containers.length}
        runtimeName={data.runtimeName}
        folders={data.names}
        dropTarget={drag.connDrag?.target}
        reorderable={data.canReorder}
        mark={markFor}
        onChoose={choose}
        onNewFolder={() => setFolderDialog({ mode: 'create' })}
        onFolderMenu={menus.folder}
        onFolderPointerDown={(e, name) => drag.startFolder(e, name)}
      />

      <main className="flex min-w-0 flex-1 flex-col">
        <HomeToolbar
          view={view}
          data={data}
          selection={selection}
          filter={filter}
          onFilter={setFilter}
          filterRef={filterRef}
          onDeleteSelected={() => setBatch([...selection.selected])}
          onBackupMenu={menus.backup}
          onNewConnection={actions.newConnection}
        />
        <div className="min-h-0 flex-1 overflow-y-auto">
          {homeEmptyState(view, data, () => setFilter(''), actions.newConnection) ?? (
            <HomeList view={view} data={data} selection={selection} actions={actions} drag={drag} menus={menus} collapsed={collapsed} onCollapse={collapse} mark={markFor} />
          )}
        </div>
      </main>

      <HomeDragGhost drag={drag} />
      {menus.menu && <PopupMenu x={menus.menu.x} y={menus.menu.y} items={menus.menu.items} onClose={menus.close} />}
      {folderDialog && (
        <FolderDialog
          state={folderDialog}
          onClose={() => setFolderDialog(null)}
          onDone={(name) => {
            if (folderDialog.mode === 'create') setView({ kind: 'folder', name });
            else if (view.kind === 'folder' && view.name === folderDialog.oldName) setView({ kind: 'folder', name });
          }}
        />
      )}
      {batch && (
        <DeleteConnectionsDialog
          connections={batch.map((id) => data.byId.get(id)).filter((c): c is Connection => !!c)}
          activeKeys={new Set(Object.keys(data.sessions))}
          onRemoveFromBatch={(id) => {
            setBatch((b) => b && b.filter((x) => x !== id));
            selection.drop(id);
          }}
          onClose={() => setBatch(null)}
          onDeleted={(ids) => {
            actions.forgetDeleted(ids);
            setBatch(null);
            selection.leave();
          }}
        />
      )}
    </div>
  );
}
