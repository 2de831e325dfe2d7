import * as ConnectionService from '@/api/gen/ConnectionService';
import * as EngineService from '@/api/gen/EngineService';
import type { Connection, ConnectionFolder } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { plural, reorderedFolders, sessionKeyOf, type HomeView } from './homeModel';
import type { HomeData } from './useHomeData';

const store = () => useAppStore.getState();
const refreshBoth = () => Promise.all([store().refreshConnections(), store().refreshFolders()]);

// What the Connections home does to saved connections and folders.
export function useHomeActions(data: HomeData, view: HomeView, setView: (v: HomeView) => void) {
  const { byId, names, folders, counts } = data;

  const moveToFolder = async (id: string, folder: string) => {
    const c = byId.get(id);
    if (!c || c.groupName === folder) return;
    try {
      await ConnectionService.MoveConnectionToFolder(id, folder);
      await refreshBoth();
      store().toast('success', folder ? `Moved to ${folder}` : 'Removed from folder', c.name);
    } catch (err) {
      store().toast('error', 'Could not move connection', errorMessage(err));
    }
  };

  // The new order shows at once; a failed save brings the stored one back.
  const reorderFolders = async (dragged: string, target: string, before: boolean) => {
    const next = reorderedFolders(names, dragged, target, before);
    if (next === names) return;
    const created = new Map(folders.map((f) => [f.name, f.createdAt]));
    const optimistic: ConnectionFolder[] = next.map((name, i) => ({ name, sortOrder: i + 1, createdAt: created.get(name) ?? 0 }));
    store().set({ folders: optimistic });
    try {
      await ConnectionService.ReorderFolders(next);
    } catch (err) {
      store().toast('error', 'Could not save folder order', errorMessage(err));
      void store().refreshFolders();
    }
  };

  const deleteOne = async (c: Connection) => {
    const ok = await store().confirm({
      title: `Delete “${c.name}”?`,
      message: 'The saved connection, its stored credentials, and its change history will be removed.',
      confirmLabel: 'Delete',
      tone: 'danger',
    });
    if (!ok) return;
    try {
      await ConnectionService.DeleteConnection(c.id);
      void store().disconnect(sessionKeyOf(c), true);
      store().forgetWorkspace(sessionKeyOf(c));
      await store().refreshConnections();
      store().toast('info', `Deleted ${c.name}`);
    } catch (err) {
      store().toast('error', 'Delete failed', errorMessage(err));
    }
  };

  const deleteFolder = async (name: string) => {
    const n = counts.folder(name);
    const ok = await store().confirm({
      title: `Delete folder “${name}”?`,
      message: n > 0 ? `${plural(n, 'connection')} inside will be moved to Ungrouped (nothing is deleted).` : 'The empty folder will be removed.',
      confirmLabel: 'Delete Folder',
      tone: 'danger',
    });
    if (!ok) return;
    try {
      await ConnectionService.DeleteFolder(name);
      await refreshBoth();
      if (view.kind === 'folder' && view.name === name) setView({ kind: 'all' });
      store().toast('info', `Deleted folder “${name}”`);
    } catch (err) {
      store().toast('error', 'Could not delete folder', errorMessage(err));
    }
  };

  // After the batch dialog deleted them: their sessions and workspaces go too.
  const forgetDeleted = (ids: string[]) => {
    for (const id of ids) {
      void store().disconnect(`conn:${id}`, true);
      store().forgetWorkspace(`conn:${id}`);
    }
    void store().refreshConnections();
    store().toast('info', ids.length === 1 ? 'Deleted 1 connection' : `Deleted ${ids.length} connections`);
  };

  return {
    moveToFolder,
    reorderFolders,
    deleteOne,
    deleteFolder,
    forgetDeleted,
    openOrConnect: (c: Connection) => {
      if (data.isOpen(sessionKeyOf(c))) store().switchWorkspace(sessionKeyOf(c));
      else void store().connectSaved(c.id);
    },
    newConnection: (folder?: string) => store().set({ modal: folder ? { type: 'connection', draft: { groupName: folder } } : { type: 'connection' } }),
    edit: (c: Connection) => store().set({ modal: { type: 'connection', id: c.id } }),
    newWindow: (c: Connection) => void EngineService.NewWindow(sessionKeyOf(c)).catch((err) => store().toast('error', 'Could not open window', errorMessage(err))),
  };
}

export type HomeActions = ReturnType<typeof useHomeActions>;
