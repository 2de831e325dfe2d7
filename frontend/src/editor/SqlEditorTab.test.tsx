import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ExecuteResponse, QueryResult } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { fakeLayout } from '@/test/jsdomLayout';
import { ConfirmHost } from '@/app/StoreHosts';
import { preview } from '@/writes/testPreviews';
import { SqlEditorTab } from './SqlEditorTab';

const KEY = 'conn:abc';
const session: SessionEntry = {
  info: { key: KEY, name: 'Shop', env: 'local', kind: 'postgres', database: 'shop', databases: ['shop'], source: 'saved', sourceId: 'abc', serverVersion: '15' },
  database: 'shop',
  databases: ['shop'],
  tables: [{ schema: 'public', name: 'orders', type: 'table', rowEstimate: 1200 }],
  favorites: [],
  tablesLoading: false,
};
const result = (f: Partial<QueryResult>): QueryResult => ({
  statement: 'select 1',
  columns: [{ name: 'n', type: 'int4', primaryKey: false, nullable: true }],
  rows: [['1']],
  hasRows: true,
  rowsAffected: 0,
  command: 'SELECT',
  durationMs: 1,
  truncated: false,
  error: '',
  ...f,
});
const answer = (results: QueryResult[], f: Partial<ExecuteResponse> = {}): ExecuteResponse => ({ results, durationMs: 2, entryId: 0, ...f });

function mount(sql: string) {
  useAppStore.setState({ sessions: { [KEY]: session }, tabs: [{ id: 'q1', kind: 'query', sessionKey: KEY, database: 'shop', title: 'Query 1', sql }], activeTabId: 'q1' });
  render(
    <>
      <SqlEditorTab tab={useAppStore.getState().tabs[0]} active />
      <ConfirmHost />
    </>,
  );
}
const command = (name: 'run' | 'runAll' | 'cancel' | 'insertSql', arg?: string) =>
  act(async () => {
    const c = useAppStore.getState().commands.q1;
    if (name === 'insertSql') c.insertSql!(arg!);
    else c[name]!();
    await flush();
    await flush();
  });
const bar = () => document.querySelector('[data-results-bar]')!.textContent;
const executes = (b: ReturnType<typeof fakeBackend>) => b.calls.filter((c) => c.name === 'ClientService.ExecuteEditorQuery').map((c) => c.args.slice(2));

beforeEach(() => {
  useAppStore.setState(initialState());
  fakeLayout();
});
afterEach(cleanup);

describe('SqlEditorTab runs', () => {
  it.each([
    { name: 'declined', confirm: false, calls: 1, bar: /^1 row/ },
    { name: 'confirmed', confirm: true, calls: 2, bar: /^1,200 affected/ },
  ])('asks before a whole-table write and repeats it only when $name', async ({ confirm, calls, bar: want }) => {
    let first = true;
    const backend = fakeBackend({
      'ClientService.ExecuteEditorQuery': (_k: string, _d: string, sql: string, confirmed: boolean) => {
        if (sql.startsWith('select')) return answer([result({})]);
        if (!confirmed) return answer([], { fullTable: [{ op: 'delete', table: 'orders', statement: sql }] });
        first = false;
        return answer([result({ hasRows: false, rows: [], command: 'DELETE', rowsAffected: 1200 })], { entryId: 5 });
      },
    });
    mount('select 1');
    await command('runAll');
    expect(bar()).toMatch(/^1 row/);
    // Only the inserted statement runs: insertSql selects it.
    await command('insertSql', 'delete from orders');
    await command('run');
    expect(await screen.findByText(/all ~1,200 rows/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: confirm ? /^Delete/ : 'Cancel' }));
    await act(flush);
    await act(flush);
    expect(executes(backend).length).toBe(1 + calls);
    expect(executes(backend).at(-1)).toEqual(['delete from orders', confirm]);
    expect(bar()).toMatch(want);
    expect(first).toBe(!confirm);
    expect(useAppStore.getState().changesVersion[KEY] ?? 0).toBe(confirm ? 1 : 0);
  });

  it('hands a write that needs a preview to the review and keeps the results when it is closed', async () => {
    const backend = fakeBackend({
      'ClientService.ExecuteEditorQuery': (_k: string, _d: string, sql: string) => {
        if (sql.startsWith('select')) return answer([result({})]);
        throw new Error('brume:needs-preview This connection asks for a review of every write');
      },
      'ClientService.PreviewWrite': () => preview(),
    });
    mount('select 1');
    await command('runAll');
    await command('insertSql', "update users set name = 'Grace' where id = 1");
    await command('run');
    expect(await screen.findByRole('dialog')).toBeTruthy();
    expect(backend.calls.find((c) => c.name === 'ClientService.PreviewWrite')!.args[2]).toEqual({ sql: "update users set name = 'Grace' where id = 1", changeSet: null });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(flush);
    expect(bar()).toMatch(/^1 row/);
    expect(document.querySelector('[data-run-error]')).toBeNull();
  });

  it('shows a failed statement as a failure, with its result chosen and its error marked in the editor', async () => {
    fakeBackend({
      'ClientService.ExecuteEditorQuery': () =>
        answer([
          result({ statement: 'select 1 as one' }),
          result({ statement: 'select nope from orders', hasRows: false, rows: [], columns: null, command: '', error: 'ERROR: column "nope" does not exist\nPOSITION: 8' }),
        ]),
    });
    mount('select 1 as one;\nselect nope from orders;');
    await command('runAll');
    expect(bar()).toMatch(/^Failed · /);
    const buttons = [...document.querySelectorAll('[data-result-button]')];
    expect(buttons.map((b) => b.textContent)).toEqual(['1·SELECT', '2·SELECT']);
    expect(buttons[1].getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('[data-error-mark]')!.textContent).toBe('nope');
    expect(document.querySelector('[data-run-error="error"]')!.textContent).toContain('Line 2, column 8 (marked in the editor)');
  });

  it('takes a cancelled run as the last run: no "edited" note for the text it ran', async () => {
    const backend = fakeBackend({ 'ClientService.ExecuteEditorQuery': () => answer([result({})]) });
    mount('select 1');
    await command('runAll');
    await command('insertSql', 'select pg_sleep(30)');
    expect(document.querySelector('[data-results-notice]')?.textContent).toBe('Edited since last run');
    backend.hold('ClientService.ExecuteEditorQuery');
    await command('runAll');
    await command('cancel');
    expect(bar()).toMatch(/Cancelled/);
    expect(document.querySelector('[data-results-notice]')).toBeNull();
  });

  it('shows a cancelled run as cancelled, not failed, and raises no toast', async () => {
    const backend = fakeBackend({});
    backend.hold('ClientService.ExecuteEditorQuery');
    mount('select pg_sleep(30)');
    await command('run');
    expect(bar()).toMatch(/Running/);
    await command('cancel');
    expect(bar()).toMatch(/Cancelled/);
    expect(document.querySelector('[data-run-error="muted"]')!.textContent).toBe('Query cancelled');
    expect(useAppStore.getState().toasts).toEqual([]);
    expect(screen.getByTitle('Run selection or current statement (Ctrl+Enter)')).toBeTruthy();
  });

  it('asks for named parameters and binds them; a cancelled prompt runs nothing', async () => {
    const backend = fakeBackend({ 'ClientService.ExecuteEditorQuery': () => answer([result({})]) });
    mount("select * from t where a = :a and b = :a and c = ':a'");
    await command('runAll');
    const field = await screen.findByLabelText(':a');
    expect(screen.getByText('Query parameter')).toBeTruthy();
    fireEvent.change(field, { target: { value: "O'Brien" } });
    fireEvent.submit(field.closest('form')!);
    await act(flush);
    await act(flush);
    expect(executes(backend)).toEqual([["select * from t where a = 'O''Brien' and b = 'O''Brien' and c = ':a'", false]]);
    await command('runAll');
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await act(flush);
    expect(executes(backend).length).toBe(1);
  });

  it('writes the text back to the tab when the screen goes away', async () => {
    fakeBackend({});
    mount('select 1');
    await command('insertSql', 'select 2');
    cleanup();
    expect(useAppStore.getState().tabs[0].sql).toBe('select 1\n\nselect 2');
  });
});
