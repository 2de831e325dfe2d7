import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { DatabaseSearchHit } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { FindInDatabaseDialog } from './FindInDatabaseDialog';

const KEY = 'conn:abc';
const hit = (table: string, value: string, schema = 'public'): DatabaseSearchHit => ({
  schema,
  table,
  column: 'email',
  value,
  rowPreview: 'id: 1',
  whereClause: `"id" = '${value}'`,
});
const answer = { hits: [hit('users', 'Ada@x'), hit('users', 'ada2'), hit('users', 'ada3', 'sales')], tablesScanned: 7, truncated: false };

let onClose: Mock<() => void>;
let openTable: Mock<(...args: unknown[]) => void>;

beforeEach(() => {
  useAppStore.setState(initialState());
  openTable = vi.fn<(...args: unknown[]) => void>();
  useAppStore.setState({ sessions: { [KEY]: { info: { key: KEY, kind: 'postgres', name: 'Shop' } } as unknown as SessionEntry }, openTable });
  Element.prototype.scrollIntoView = () => {};
  onClose = vi.fn<() => void>();
  render(<FindInDatabaseDialog sessionKey={KEY} database="shop" onClose={onClose} />);
});
afterEach(cleanup);

const field = () => screen.getByRole('textbox', { name: 'Search text' });
const status = () => document.querySelector('[data-find-status]')!.textContent;
const press = (key: string) => fireEvent.keyDown(field(), { key });
const settle = async () => {
  for (let i = 0; i < 4; i++) await act(flush);
};

describe('FindInDatabaseDialog', () => {
  it('searches on Enter, moves with the arrows and opens the selected hit on Enter', async () => {
    const backend = fakeBackend({ 'ClientService.SearchDatabase': () => answer });
    expect(screen.getByText('Shop · shop — search values across all tables.')).toBeTruthy();
    press('Enter');
    expect(backend.count('ClientService.SearchDatabase')).toBe(0); // blank field
    fireEvent.change(field(), { target: { value: '  ada ' } });
    press('Enter');
    await settle();
    expect(backend.calls[0].args).toEqual([KEY, 'shop', 'ada', 6]);
    expect(status()).toBe('3 matches across 7 tables · ↑↓ navigate · ↩ jump');
    const groups = screen.getAllByRole('group').map((g) => g.textContent);
    expect(groups[0]).toMatch(/^users2/);
    expect(groups[1]).toMatch(/^sales\.users1/);
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['true', 'false', 'false']);
    expect(options[0].querySelector('mark')!.textContent).toBe('Ada');
    press('ArrowUp');
    press('ArrowDown');
    press('ArrowDown');
    press('ArrowDown');
    expect(screen.getAllByRole('option')[2].getAttribute('aria-selected')).toBe('true');
    press('Enter');
    expect(openTable).toHaveBeenCalledWith(KEY, 'sales', 'users', 'data', `"id" = 'ada3'`);
    expect(onClose).toHaveBeenCalled();
  });

  it('says which tables had more matching rows than it shows', async () => {
    fakeBackend({ 'ClientService.SearchDatabase': () => ({ ...answer, limitedTables: [{ schema: 'public', table: 'users' }] }) });
    fireEvent.change(field(), { target: { value: 'ada' } });
    press('Enter');
    await settle();
    expect(status()).toBe('More than 3 matches across 7 tables (3 shown) · ↑↓ navigate · ↩ jump');
    const counts = [...document.querySelectorAll('[data-group-count]')].map((c) => c.textContent);
    expect(counts).toEqual(['more than 2', '1']);
  });

  it('drops the answer of a stopped search and says so; a failure toasts', async () => {
    const backend = fakeBackend({
      'ClientService.SearchDatabase': (_k: string, _d: string, q: string) => {
        if (q === 'bad') throw new Error('permission denied');
        return answer;
      },
    });
    backend.hold('ClientService.SearchDatabase');
    fireEvent.change(field(), { target: { value: 'ada' } });
    press('Enter');
    await settle();
    expect(status()).toBe('Scanning tables…');
    expect(screen.getByText(/Searching/).textContent).toBe(' Searching shop for “ada”…');
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    backend.release('ClientService.SearchDatabase');
    await settle();
    expect(status()).toBe('Search stopped.');
    expect(screen.queryAllByRole('option')).toEqual([]);

    fireEvent.change(field(), { target: { value: 'bad' } });
    press('Enter');
    await settle();
    expect(useAppStore.getState().toasts.map((t) => `${t.title}: ${t.detail}`)).toEqual(['Search failed: permission denied']);
    expect(status()).toBe('Search failed.');
  });

  it('marks the copied value for 1100 ms, restarting on a second copy', async () => {
    fakeBackend({ 'ClientService.SearchDatabase': () => answer });
    Object.assign(navigator, { clipboard: { writeText: vi.fn(() => Promise.resolve()) } });
    fireEvent.change(field(), { target: { value: 'ada' } });
    press('Enter');
    await settle();
    vi.useFakeTimers();
    try {
      const copy = (i: number) => fireEvent.click(screen.getAllByRole('option')[i].querySelector('button')!);
      await act(async () => copy(0));
      expect(screen.getAllByRole('option')[0].querySelector('button')!.title).toBe('Copied value');
      await act(async () => vi.advanceTimersByTime(600));
      await act(async () => copy(1));
      await act(async () => vi.advanceTimersByTime(1000));
      expect(screen.getAllByRole('option').map((o) => o.querySelector('button')!.title)).toEqual(['Copy value', 'Copied value', 'Copy value']);
      await act(async () => vi.advanceTimersByTime(150));
      expect(screen.getAllByRole('option')[1].querySelector('button')!.title).toBe('Copy value');
      expect(openTable).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
