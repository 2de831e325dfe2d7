import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/bridge';
import { RAIL_ORDER_KEY } from '@/lib/constants';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { WorkspaceRail } from './WorkspaceRail';

const session = (key: string, kind = 'postgres'): SessionEntry => ({
  info: { key, name: key, env: 'local', kind, database: 'db', databases: [], source: 'saved', sourceId: key, serverVersion: '' },
  database: 'db',
  databases: [],
  tables: [],
  favorites: [],
  tablesLoading: false,
});

const conn = (id: string, name: string) =>
  ({ id, name, kind: 'postgres', env: 'local', host: 'h', port: 1, color: '', icon: '', groupName: '', sortOrder: 0 }) as never;

// Tiles stacked 50 px apart: a at 0–36, b at 50–86, c at 100–136, d at 150–186.
const tops: Record<string, number> = { a: 0, b: 50, c: 100, 'box one': 150 };

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const top = tops[this.getAttribute('aria-label') ?? ''] ?? 0;
    return { top, bottom: top + 36, left: 0, right: 36, width: 36, height: 36, x: 0, y: top, toJSON: () => ({}) };
  });
  useAppStore.setState({
    ...initialState(),
    connections: [conn('1', 'a'), conn('2', 'b'), conn('3', 'c')],
    dockerContainers: [{ id: 'd1', displayName: 'box one', kind: 'redis', port: 6379 } as never],
    sessions: {
      'conn:1': session('conn:1'),
      'conn:2': session('conn:2'),
      'conn:3': session('conn:3'),
      'docker:d1': session('docker:d1', 'redis'),
    },
    railOrder: ['instance:gone'],
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setTransport(null);
});

// Each event in its own act, as separate browser events are.
function drag(from: string, toY: number) {
  const tile = screen.getByRole('button', { name: from });
  act(() => void fireEvent.pointerDown(tile, { button: 0, clientY: tops[from] + 18 }));
  act(() => void fireEvent.pointerMove(window, { clientY: tops[from] + 25 }));
  act(() => void fireEvent.pointerMove(window, { clientY: toY }));
  // The click that ends a drag comes in the same task as the release.
  act(() => {
    fireEvent.pointerUp(window, { clientY: toY });
    fireEvent.click(tile);
  });
}

describe('rail reordering', () => {
  it('dropping a connection below another saves the rail order and the connection order', async () => {
    const be = fakeBackend({});
    render(<WorkspaceRail />);
    drag('a', 125);
    await act(flush);
    const order = ['conn:2', 'conn:3', 'conn:1', 'docker:d1', 'instance:gone'];
    expect(useAppStore.getState().railOrder).toEqual(order);
    expect(JSON.parse(localStorage.getItem(RAIL_ORDER_KEY)!)).toEqual(order);
    expect(useAppStore.getState().connections.map((c) => [c.id, c.sortOrder])).toEqual([['2', 1], ['3', 2], ['1', 3]]);
    expect(be.calls.find((c) => c.name === 'ConnectionService.ReorderConnections')?.args).toEqual([['2', '3', '1']]);
    // The click that ends the drag does not switch workspaces.
    expect(useAppStore.getState().workspace).toBe('home');
  });

  it('dragging a container tile changes only the rail order', async () => {
    const be = fakeBackend({});
    render(<WorkspaceRail />);
    drag('box one', 10);
    await act(flush);
    expect(useAppStore.getState().railOrder).toEqual(['docker:d1', 'conn:1', 'conn:2', 'conn:3', 'instance:gone']);
    expect(be.count('ConnectionService.ReorderConnections')).toBe(0);
  });

  it('a press that moves less than 5 px is a click', () => {
    fakeBackend({});
    render(<WorkspaceRail />);
    const tile = screen.getByRole('button', { name: 'b' });
    act(() => void fireEvent.pointerDown(tile, { button: 0, clientY: 60 }));
    act(() => void fireEvent.pointerMove(window, { clientY: 64 }));
    act(() => void fireEvent.pointerUp(window, { clientY: 64 }));
    act(() => void fireEvent.click(tile));
    expect(useAppStore.getState().railOrder).toEqual(['instance:gone']);
    expect(useAppStore.getState().workspace).toBe('conn:2');
  });

  it('a failed save of the connection order is reported', async () => {
    fakeBackend({
      'ConnectionService.ReorderConnections': () => {
        throw new Error('database is locked');
      },
    });
    render(<WorkspaceRail />);
    drag('c', 5);
    await act(flush);
    await act(flush);
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ kind: 'error', title: 'Could not save order', detail: 'database is locked' });
  });
});
