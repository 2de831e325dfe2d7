import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Connection } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { fakeBackend } from '@/test/fakeBackend';
import { overDefaults } from './connectionUrl';
import { ConnectionsHome } from './ConnectionsHome';
import { freshStoreEachTest, settle } from './screenTest';


function seed() {
  let connections: Connection[] = [
    overDefaults({ id: 'a', name: 'Alpha', groupName: 'Work', host: 'a.example' }),
    overDefaults({ id: 'b', name: 'Beta', host: 'b.example' }),
    overDefaults({ id: 'c', name: 'Gamma', host: 'c.example', env: 'production' }),
  ];
  let folders = [
    { name: 'Work', sortOrder: 1, createdAt: 1 },
    { name: 'Home', sortOrder: 2, createdAt: 2 },
  ];
  const backend = fakeBackend({
    'ConnectionService.ListConnections': () => connections,
    'ConnectionService.ListFolders': () => folders,
    'ConnectionService.MoveConnectionToFolder': (id: string, folder: string) => {
      connections = connections.map((c) => (c.id === id ? { ...c, groupName: folder } : c));
    },
    'ConnectionService.ReorderFolders': () => {
      throw new Error('disk full');
    },
    'ConnectionService.CreateFolder': (name: string) => {
      folders = [...folders, { name, sortOrder: 3, createdAt: 3 }];
      return folders[2];
    },
    'ConnectionService.CanAuthenticate': () => false,
    'ConnectionService.DeleteConnections': (ids: string[]) => {
      connections = connections.filter((c) => !ids.includes(c.id));
      return ids.length;
    },
  });
  useAppStore.setState({ booted: true, connections, folders });
  return backend;
}

const card = (name: string) => screen.getByRole('listitem', { name });

freshStoreEachTest();

describe('ConnectionsHome', () => {
  it('moves a connection through its menu and shows the toast', async () => {
    const backend = seed();
    render(<ConnectionsHome />);
    expect(screen.getByText('All Connections', { selector: 'h1' })).toBeTruthy();
    fireEvent.contextMenu(card('Beta'));
    const menu = screen.getByRole('menu');
    expect(within(menu).getByText('Move to “Work”')).toBeTruthy();
    fireEvent.click(within(menu).getByText('Move to “Home”'));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ConnectionService.MoveConnectionToFolder')!.args).toEqual(['b', 'Home']);
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Moved to Home', detail: 'Beta' });
    fireEvent.contextMenu(card('Alpha'));
    expect(screen.getByText('In “Work”').closest('[aria-disabled]')).toBeTruthy();
  });

  it('a failed folder reorder brings the old order back', async () => {
    seed();
    render(<ConnectionsHome />);
    const rail = () => [...document.querySelectorAll('aside [data-folder-row]')].map((e) => e.getAttribute('data-folder-row'));
    expect(rail()).toEqual(['Work', 'Home']);
    const rows = document.querySelectorAll('aside [data-folder-row]');
    (rows[0] as HTMLElement).getBoundingClientRect = () => ({ top: 0, height: 20, bottom: 20, left: 0, right: 100, width: 100, x: 0, y: 0, toJSON() {} });
    (rows[1] as HTMLElement).getBoundingClientRect = () => ({ top: 20, height: 20, bottom: 40, left: 0, right: 100, width: 100, x: 0, y: 20, toJSON() {} });
    fireEvent.pointerDown(rows[1], { button: 0, clientX: 10, clientY: 30 });
    fireEvent.pointerMove(window, { clientX: 10, clientY: 2 });
    fireEvent.pointerUp(window, { clientX: 10, clientY: 2 });
    expect(rail()).toEqual(['Home', 'Work']); // at once
    await settle();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Could not save folder order' });
    expect(rail()).toEqual(['Work', 'Home']);
  });

  it('select mode: ⌘-click, shift range, Backspace opens the delete dialog, deleting clears the selection', async () => {
    seed();
    render(<ConnectionsHome />);
    fireEvent.click(card('Alpha'), { metaKey: true });
    expect(screen.getByText('1 selected')).toBeTruthy();
    fireEvent.click(card('Gamma'), { shiftKey: true });
    expect(screen.getByText('3 selected')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByText('3 selected')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    fireEvent.click(card('Beta'));
    fireEvent.click(card('Gamma'));
    fireEvent.keyDown(document.body, { key: 'Backspace' });
    await settle();
    expect(screen.getByText('Delete 2 Connections?')).toBeTruthy();
    expect(screen.getByText(/production/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Confirmation'), { target: { value: 'delete 2 connections' } });
    fireEvent.click(screen.getByRole('button', { name: 'Delete 2 Connections' }));
    await settle();
    expect(useAppStore.getState().connections.map((c) => c.name)).toEqual(['Alpha']);
    expect(useAppStore.getState().toasts.map((t) => t.title)).toContain('Deleted 2 connections');
    expect(screen.queryByText(/selected/)).toBeNull();
  });

  it('Ctrl+F focuses the filter; a filter flattens the folders and shows folder chips; Escape clears it', () => {
    seed();
    render(<ConnectionsHome />);
    const filter = screen.getByLabelText('Filter connections');
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    expect(document.activeElement).toBe(filter);
    fireEvent.change(filter, { target: { value: 'a.EXAMPLE' } });
    expect(screen.queryByRole('region', { name: 'Work' })).toBeNull();
    expect(within(card('Alpha')).getByText('Work')).toBeTruthy();
    fireEvent.change(filter, { target: { value: 'zzz' } });
    expect(screen.getByText('No matching connections')).toBeTruthy();
    fireEvent.keyDown(filter, { key: 'Escape' });
    expect(screen.getByRole('region', { name: 'Work' })).toBeTruthy();
  });

  it('an empty catalogue offers the first steps', () => {
    fakeBackend({});
    useAppStore.setState({ booted: true });
    render(<ConnectionsHome />);
    expect(screen.getByText('No saved connections yet')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Import from URL/ }));
    expect(useAppStore.getState().modal).toEqual({ type: 'import-url' });
  });
});
