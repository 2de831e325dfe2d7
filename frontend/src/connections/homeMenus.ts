import type { Connection, Container } from '@/api/gen/types';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { plural } from './homeModel';

// The context menus of the Connections home, built from what the screen can do.

export interface ConnectionMenuActions {
  open: boolean;
  folders: string[];
  selectMode: boolean;
  selected: boolean;
  selectedCount: number;
  openOrConnect: () => void;
  newWindow: () => void;
  edit: () => void;
  move: (folder: string) => void;
  newFolder: () => void;
  disconnect: () => void;
  deleteSelected: () => void;
  toggleSelect: () => void;
  remove: () => void;
}

export function connectionMenu(c: Connection, a: ConnectionMenuActions): PopupMenuEntry[] {
  const items: PopupMenuEntry[] = [
    { label: a.open ? 'Open Workspace' : 'Connect', onSelect: a.openOrConnect },
    { label: 'Open in New Window', onSelect: a.newWindow },
    { label: 'Edit…', onSelect: a.edit },
    'separator',
  ];
  for (const f of a.folders) {
    if (f === c.groupName) items.push({ label: `In “${f}”`, disabled: true, onSelect: () => {} });
    else items.push({ label: `Move to “${f}”`, onSelect: () => a.move(f) });
  }
  if (c.groupName) items.push({ label: 'Remove from Folder', onSelect: () => a.move('') });
  items.push({ label: 'New Folder…', onSelect: a.newFolder }, 'separator');
  if (a.open) items.push({ label: 'Disconnect', onSelect: a.disconnect });
  if (a.selectedCount > 1 && a.selected) {
    items.push({ label: `Delete ${a.selectedCount} Selected…`, danger: true, onSelect: a.deleteSelected });
  } else {
    items.push({ label: a.selectMode ? (a.selected ? 'Deselect' : 'Select') : 'Select Multiple…', onSelect: a.toggleSelect });
    items.push({ label: 'Delete…', danger: true, onSelect: a.remove });
  }
  return items;
}

export function folderMenu(count: number, a: { newConnection: () => void; selectAll: () => void; rename: () => void; remove: () => void }): PopupMenuEntry[] {
  const items: PopupMenuEntry[] = [{ label: 'New Connection in Folder…', onSelect: a.newConnection }];
  if (count > 0) items.push({ label: `Select ${plural(count, 'Connection')}`, onSelect: a.selectAll });
  items.push({ label: 'Rename Folder…', onSelect: a.rename }, 'separator', { label: 'Delete Folder…', danger: true, onSelect: a.remove });
  return items;
}

export function containerMenu(
  c: Container,
  a: { openKey: string | null; containerOpen: boolean; open: () => void; connectSaved: () => void; quick: () => void; save: () => void; disconnect: () => void },
): PopupMenuEntry[] {
  const items: PopupMenuEntry[] = [];
  if (a.openKey) items.push({ label: 'Open Workspace', onSelect: a.open });
  else if (c.savedConnectionId) items.push({ label: 'Connect (Saved)', onSelect: a.connectSaved });
  else items.push({ label: 'Quick Connect', onSelect: a.quick });
  if (c.savedConnectionId && !a.containerOpen) items.push({ label: 'Quick Connect (Ephemeral)', onSelect: a.quick });
  if (!c.savedConnectionId) items.push({ label: 'Save as Connection…', onSelect: a.save });
  if (a.openKey) items.push('separator', { label: 'Disconnect', onSelect: a.disconnect });
  return items;
}
