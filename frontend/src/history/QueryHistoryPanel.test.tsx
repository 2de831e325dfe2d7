import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HistoryEntry } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import { fakeBackend } from '@/test/fakeBackend';
import { ConfirmHost } from '@/app/StoreHosts';
import { QueryHistoryPanel, applyHistoryEntry } from './QueryHistoryPanel';

const hist = (id: number, sql: string, f: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  connKey: 'conn:a',
  connName: 'Shop',
  database: 'shop',
  sql,
  durationMs: 2,
  rowCount: 3,
  error: '',
  executedAt: Date.now(),
  ...f,
});

beforeEach(() => {
  useAppStore.setState(initialState());
  Element.prototype.scrollIntoView = () => {};
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('QueryHistoryPanel', () => {
  it('asks at once for an empty search and 140 ms after the last keystroke otherwise', async () => {
    vi.useFakeTimers();
    const backend = fakeBackend({ 'ClientService.ListHistory': (q: string) => [hist(1, `select '${q}'`)] });
    render(<QueryHistoryPanel />);
    await act(async () => {});
    expect(backend.calls.filter((c) => c.name === 'ClientService.ListHistory').map((c) => c.args)).toEqual([['', 300]]);
    const input = screen.getByPlaceholderText('Search SQL, connection, database…');
    fireEvent.change(input, { target: { value: 'or' } });
    await act(async () => vi.advanceTimersByTime(100));
    fireEvent.change(input, { target: { value: 'orders' } });
    await act(async () => vi.advanceTimersByTime(139));
    expect(backend.count('ClientService.ListHistory')).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(backend.calls.at(-1)!.args).toEqual(['orders', 300]);
    fireEvent.change(input, { target: { value: '' } });
    await act(async () => {});
    expect(backend.calls.at(-1)!.args).toEqual(['', 300]);
    expect(backend.count('ClientService.ListHistory')).toBe(3);
  });

  it('counts one row as a row', async () => {
    fakeBackend({ 'ClientService.ListHistory': () => [hist(1, 'select 1', { rowCount: 1 }), hist(2, 'select 2', { rowCount: 2 })] });
    render(<QueryHistoryPanel />);
    await screen.findByText('select 1');
    expect(screen.getByText('1 row')).toBeTruthy();
    expect(screen.getByText('2 rows')).toBeTruthy();
  });

  it('clears the history, not the saved queries, after the confirmation', async () => {
    const backend = fakeBackend({ 'ClientService.ListHistory': () => [hist(1, 'select 1')] });
    render(
      <>
        <QueryHistoryPanel />
        <ConfirmHost />
      </>,
    );
    await screen.findByText('select 1');
    fireEvent.click(screen.getByLabelText('Clear history'));
    expect(await screen.findByText('All query history is removed. This can’t be undone.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(await screen.findByText('Queries you run show up here')).toBeTruthy();
    expect(backend.count('ClientService.ClearHistory')).toBe(1);
  });

  it('moves the highlight with the arrows, wrapping, and closes on Escape', async () => {
    fakeBackend({ 'ClientService.ListHistory': () => [hist(1, 'select 1'), hist(2, 'select 2')] });
    useAppStore.setState({ historyOpen: true });
    render(<QueryHistoryPanel />);
    await screen.findByText('select 2');
    const input = screen.getByPlaceholderText('Search SQL, connection, database…');
    const selected = () => screen.getAllByRole('option').findIndex((o) => o.getAttribute('aria-selected') === 'true');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(selected()).toBe(1);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(selected()).toBe(0);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(useAppStore.getState().historyOpen).toBe(false);
  });
});

describe('using a history entry', () => {
  const session = { info: { key: 'conn:a', kind: 'postgres' }, database: 'shop', databases: [], tables: [], favorites: [], tablesLoading: false };
  it.each([
    { name: 'inserts into the active query tab', active: 'query', connected: true, want: 'insert' },
    { name: 'opens a new tab of a connected session from a table tab', active: 'table', connected: true, want: 'open' },
    { name: 'copies when the session is not connected', active: 'table', connected: false, want: 'copy' },
  ])('$name', async ({ active, connected, want }) => {
    fakeBackend({});
    const insertSql = vi.fn();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    useAppStore.setState({
      tabs: [{ id: 't1', kind: active, sessionKey: 'conn:a' }],
      activeTabId: 't1',
      commands: { t1: { insertSql } },
      sessions: connected ? ({ 'conn:a': session } as never) : {},
    });
    await applyHistoryEntry(hist(1, 'select 42'));
    const s = useAppStore.getState();
    expect(insertSql.mock.calls.length).toBe(want === 'insert' ? 1 : 0);
    expect(s.tabs.some((t) => t.kind === 'query' && t.sql === 'select 42')).toBe(want === 'open');
    expect(writeText.mock.calls.length).toBe(want === 'copy' ? 1 : 0);
    const title = s.toasts.at(-1)?.title;
    expect(title).toBe(want === 'insert' ? 'Inserted query into editor' : want === 'copy' ? 'Copied to clipboard' : undefined);
  });
});
