import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { ErDiagramTab } from './ErDiagramTab';
import { table } from './testTables';

const KEY = 'conn:abc';
let openTable: Mock<(...args: unknown[]) => void>;

beforeEach(() => {
  useAppStore.setState(initialState());
  openTable = vi.fn<(...args: unknown[]) => void>();
  useAppStore.setState({ sessions: { [KEY]: { info: { key: KEY, kind: 'postgres', name: 'Shop' } } as unknown as SessionEntry }, openTable });
});
afterEach(cleanup);

async function mount() {
  render(<ErDiagramTab tab={{ id: 'd1', kind: 'diagram', sessionKey: KEY, database: 'shop' }} active />);
  for (let i = 0; i < 4; i++) await act(flush);
}

const counts = () => document.querySelector('[data-er-counts]')!.textContent;
const zoom = () => document.querySelector('[data-er-zoom]')!.textContent;

describe('ErDiagramTab', () => {
  it('draws the tables, finds, shows related only and opens a card', async () => {
    fakeBackend({ 'ClientService.GetDatabaseSchema': () => [table('customers'), table('loose'), table('orders', [['c2', 'customers']], 20)] });
    await mount();
    expect(counts()).toBe('3 tables · 1 relation');
    expect(document.querySelectorAll('[data-er-card]').length).toBe(3);
    expect(screen.getByText('+6 more columns…')).toBeTruthy();
    fireEvent.click(screen.getByText('+6 more columns…'));
    expect(screen.getByText('Show fewer columns')).toBeTruthy();

    fireEvent.change(screen.getByRole('textbox', { name: 'Find table' }), { target: { value: 'ORD' } });
    expect([...document.querySelectorAll('[data-found]')].map((e) => e.getAttribute('data-er-card'))).toEqual(['public.orders']);

    fireEvent.click(screen.getByRole('button', { name: 'Relations only' }));
    expect(counts()).toBe('2 tables · 1 relation');
    expect(document.querySelector('[data-er-card="public.loose"]')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Open customers' }));
    expect(openTable).toHaveBeenCalledWith(KEY, 'public', 'customers', 'data');
    fireEvent.doubleClick(document.querySelector('[data-er-card="public.orders"] .font-mono')!);
    expect(openTable).toHaveBeenLastCalledWith(KEY, 'public', 'orders', 'data');
  });

  it('keeps the zoom buttons within 20 … 200 %', async () => {
    fakeBackend({ 'ClientService.GetDatabaseSchema': () => [table('only')] });
    await mount();
    expect(screen.queryByRole('button', { name: 'Relations only' })).toBeNull(); // no foreign keys
    expect(counts()).toBe('1 table · 0 relations');
    for (let i = 0; i < 12; i++) fireEvent.click(screen.getByRole('button', { name: 'Zoom in' }));
    expect(zoom()).toBe('200%');
    for (let i = 0; i < 14; i++) fireEvent.click(screen.getByRole('button', { name: 'Zoom out' }));
    expect(zoom()).toBe('20%');
  });

  it('shows a failed load with Retry and a toast, and an empty database', async () => {
    let fail = true;
    fakeBackend({
      'ClientService.GetDatabaseSchema': () => {
        if (fail) throw new Error('permission denied for schema public');
        return [];
      },
    });
    await mount();
    expect(screen.getByText('Could not load schema')).toBeTruthy();
    expect(useAppStore.getState().toasts.map((t) => `${t.title}: ${t.detail}`)).toEqual(['Could not load schema: permission denied for schema public']);
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    for (let i = 0; i < 4; i++) await act(flush);
    expect(screen.getByText('No tables found')).toBeTruthy();
  });

  it('asks to reconnect when the session is closed', async () => {
    useAppStore.setState({ sessions: {} });
    const backend = fakeBackend({});
    await mount();
    expect(screen.getByText('Disconnected')).toBeTruthy();
    expect(backend.count('ClientService.GetDatabaseSchema')).toBe(0);
  });
});
