import { describe, expect, it } from 'vitest';
import type { Container } from '@/api/gen/types';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { overDefaults } from './connectionUrl';
import { connectionMenu, containerMenu, folderMenu } from './homeMenus';

const labels = (items: PopupMenuEntry[]) => items.map((i) => (i === 'separator' ? '—' : `${i.label}${i.disabled ? ' (off)' : ''}${i.danger ? ' !' : ''}`));
const noop = () => {};
const actions = { openOrConnect: noop, newWindow: noop, edit: noop, move: noop, newFolder: noop, disconnect: noop, deleteSelected: noop, toggleSelect: noop, remove: noop };

describe('connection menu', () => {
  it.each([
    [
      'closed, grouped, nothing selected',
      { open: false, groupName: 'A', selectMode: false, selected: false, selectedCount: 0 },
      ['Connect', 'Open in New Window', 'Edit…', '—', 'In “A” (off)', 'Move to “B”', 'Remove from Folder', 'New Folder…', '—', 'Select Multiple…', 'Delete… !'],
    ],
    [
      'open, ungrouped, one of three selected',
      { open: true, groupName: '', selectMode: true, selected: true, selectedCount: 3 },
      ['Open Workspace', 'Open in New Window', 'Edit…', '—', 'Move to “A”', 'Move to “B”', 'New Folder…', '—', 'Disconnect', 'Delete 3 Selected… !'],
    ],
    [
      'select mode, not among the selection',
      { open: false, groupName: '', selectMode: true, selected: false, selectedCount: 2 },
      ['Connect', 'Open in New Window', 'Edit…', '—', 'Move to “A”', 'Move to “B”', 'New Folder…', '—', 'Select', 'Delete… !'],
    ],
    [
      'select mode, the only selected one',
      { open: false, groupName: '', selectMode: true, selected: true, selectedCount: 1 },
      ['Connect', 'Open in New Window', 'Edit…', '—', 'Move to “A”', 'Move to “B”', 'New Folder…', '—', 'Deselect', 'Delete… !'],
    ],
  ])('%s', (_name, f, want) => {
    const c = overDefaults({ id: 'x', name: 'x', groupName: f.groupName });
    expect(labels(connectionMenu(c, { ...actions, ...f, folders: ['A', 'B'] }))).toEqual(want);
  });
});

describe('folder and container menus', () => {
  it.each([
    [0, ['New Connection in Folder…', 'Rename Folder…', '—', 'Delete Folder… !']],
    [1, ['New Connection in Folder…', 'Select 1 Connection', 'Rename Folder…', '—', 'Delete Folder… !']],
    [4, ['New Connection in Folder…', 'Select 4 Connections', 'Rename Folder…', '—', 'Delete Folder… !']],
  ])('a folder holding %i', (count, want) => {
    expect(labels(folderMenu(count, { newConnection: noop, selectAll: noop, rename: noop, remove: noop }))).toEqual(want);
  });

  const container = (saved: string) => ({ id: 'k', savedConnectionId: saved }) as Container;
  const c = { open: noop, connectSaved: noop, quick: noop, save: noop, disconnect: noop };
  it.each([
    ['unsaved, closed', '', null, false, ['Quick Connect', 'Save as Connection…']],
    ['unsaved, open', '', 'docker:k', true, ['Open Workspace', 'Save as Connection…', '—', 'Disconnect']],
    ['saved twin, closed', 's', null, false, ['Connect (Saved)', 'Quick Connect (Ephemeral)']],
    ['saved twin open through the saved connection', 's', 'conn:s', false, ['Open Workspace', 'Quick Connect (Ephemeral)', '—', 'Disconnect']],
    ['saved twin with its own session', 's', 'docker:k', true, ['Open Workspace', '—', 'Disconnect']],
  ])('%s', (_name, saved, openKey, containerOpen, want) => {
    expect(labels(containerMenu(container(saved), { ...c, openKey, containerOpen }))).toEqual(want);
  });
});
