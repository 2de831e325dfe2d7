import { useState, type MouseEvent } from 'react';
import type { Connection } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { connectionMenu, folderMenu } from './homeMenus';
import { sessionKeyOf } from './homeModel';
import type { HomeActions } from './useHomeActions';
import type { HomeData } from './useHomeData';
import type { HomeSelection } from './useHomeSelection';

const store = () => useAppStore.getState();

export interface HomeMenu {
  x: number;
  y: number;
  items: PopupMenuEntry[];
}

// The one popup menu of the Connections home: a card's, a folder's, a container's or the
// backup button's.
export function useHomeMenus(
  data: HomeData,
  selection: HomeSelection,
  actions: HomeActions,
  dialogs: { newFolder: () => void; renameFolder: (name: string) => void; deleteBatch: (ids: string[]) => void },
) {
  const [menu, setMenu] = useState<HomeMenu | null>(null);
  const { selectMode, selected } = selection;

  const show = (e: MouseEvent, items: PopupMenuEntry[]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const card = (e: MouseEvent, c: Connection) =>
    show(
      e,
      connectionMenu(c, {
        open: data.isOpen(sessionKeyOf(c)),
        folders: data.names,
        selectMode,
        selected: selected.has(c.id),
        selectedCount: selected.size,
        openOrConnect: () => actions.openOrConnect(c),
        newWindow: () => actions.newWindow(c),
        edit: () => actions.edit(c),
        move: (f) => void actions.moveToFolder(c.id, f),
        newFolder: dialogs.newFolder,
        disconnect: () => void store().disconnect(sessionKeyOf(c)),
        deleteSelected: () => dialogs.deleteBatch([...selected]),
        toggleSelect: () => selection.toggle(c.id, false),
        remove: () => void actions.deleteOne(c),
      }),
    );

  const folder = (e: MouseEvent, name: string) =>
    show(
      e,
      folderMenu(data.counts.folder(name), {
        newConnection: () => actions.newConnection(name),
        selectAll: () => selection.choose(data.connections.filter((c) => c.groupName === name).map((c) => c.id)),
        rename: () => dialogs.renameFolder(name),
        remove: () => void actions.deleteFolder(name),
      }),
    );

  // Opens below the button.
  const backup = (button: HTMLElement) => {
    const r = button.getBoundingClientRect();
    setMenu({
      x: r.left,
      y: r.bottom + 4,
      items: [
        { label: 'Export Encrypted Backup…', disabled: data.connections.length === 0, onSelect: () => store().set({ modal: { type: 'backup-connections', mode: 'export' } }) },
        { label: 'Restore Connections Backup…', onSelect: () => store().set({ modal: { type: 'backup-connections', mode: 'import' } }) },
      ],
    });
  };

  return { menu, close: () => setMenu(null), show, card, folder, backup };
}

export type HomeMenus = ReturnType<typeof useHomeMenus>;
