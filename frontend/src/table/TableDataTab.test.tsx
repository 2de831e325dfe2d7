import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { TableData, TableDataRequest } from '@/api/gen/types';
import { freshStoreEachTest, settle } from '@/connections/screenTest';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend } from '@/test/fakeBackend';
import { fakeLayout } from '@/test/jsdomLayout';
import { TableDataTab } from './TableDataTab';

freshStoreEachTest();
fakeLayout({ width: 1200, height: 600 });

const KEY = 'conn:pg';
const session = (backslashEscapes: boolean): SessionEntry => ({
  info: { key: KEY, name: 'PG', env: 'local', kind: 'postgres', database: 'app', databases: ['app'], source: 'saved', sourceId: 'pg', serverVersion: '', backslashEscapes },
  database: 'app',
  databases: ['app'],
  tables: [],
  favorites: [],
  tablesLoading: false,
});
const page = (over: Partial<TableData> = {}): TableData => ({
  columns: [
    { name: 'id', type: 'integer', primaryKey: true, nullable: false },
    { name: 'payload', type: 'jsonb', primaryKey: false, nullable: true },
  ],
  rows: [
    ['1', '{"a": 1}'],
    ['2', null],
  ],
  total: 2,
  totalExact: true,
  durationMs: 1,
  sql: '',
  primaryKey: ['id'],
  editable: true,
  stableOrder: true,
  ...over,
});
const tab = { id: 't1', kind: 'table', sessionKey: KEY, database: 'app', schema: 'public', table: 'events' };

// The structure is not what these tests look at: its load fails, which the tab ignores.
const backend = (handlers: Parameters<typeof fakeBackend>[0]) =>
  fakeBackend({
    'ClientService.GetTableStructure': () => {
      throw new Error('no structure here');
    },
    ...handlers,
  });

function applyWhere(text: string) {
  const input = screen.getByRole('textbox', { name: /where/i }) as HTMLInputElement;
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: 'Enter' });
}

describe('TableDataTab', () => {
  it('claims no rows while the page shows an error', async () => {
    useAppStore.setState({ sessions: { [KEY]: session(false) } });
    backend({
      'ClientService.GetTableData': (_k: string, _d: string, req: TableDataRequest) => {
        if (req.where) throw new Error('ERROR: operator does not exist: jsonb ~~ unknown');
        return page();
      },
    });
    render(<TableDataTab tab={tab} active />);
    await settle();
    expect(screen.getByTestId('row-range').textContent).toBe('1–2 of 2 rows');
    applyWhere(`"payload" LIKE '%a%'`);
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('operator does not exist');
    expect(screen.queryByTestId('row-range')).toBeNull();
    expect((screen.getByRole('button', { name: 'Next Page' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('while the next page loads, the rows shown keep their own numbers and range', async () => {
    useAppStore.setState({ sessions: { [KEY]: session(false) } });
    localStorage.setItem('brume.pageSize', '2');
    const rowsOf = (p: number) => [[String(p * 2 + 1), null], [String(p * 2 + 2), null]];
    const be = backend({ 'ClientService.GetTableData': (_k: string, _d: string, req: TableDataRequest) => page({ rows: rowsOf(req.page), total: 6 }) });
    render(<TableDataTab tab={tab} active />);
    await settle();
    expect(screen.getByTestId('row-range').textContent).toBe('1–2 of 6 rows');
    be.hold('ClientService.GetTableData');
    fireEvent.click(screen.getByRole('button', { name: 'Next Page' }));
    await settle();
    const grid = screen.getByRole('grid');
    const numbers = () => [...grid.querySelectorAll('[data-rownum]')].map((el) => el.textContent);
    expect(screen.getByTestId('row-range').textContent).toBe('1–2 of 6 rows');
    expect(numbers()).toEqual(['1', '2']);
    expect(grid.getAttribute('aria-busy')).toBe('true');
    expect(screen.getByTestId('page-number').textContent).toBe('2 / 3');
    be.release('ClientService.GetTableData');
    await settle();
    expect(grid.getAttribute('aria-busy')).toBe('false');
    expect(screen.getByTestId('row-range').textContent).toBe('3–4 of 6 rows');
    expect(numbers()).toEqual(['3', '4']);
    localStorage.removeItem('brume.pageSize');
  });

  it('says when the order of pages is not guaranteed', async () => {
    useAppStore.setState({ sessions: { [KEY]: session(false) } });
    backend({ 'ClientService.GetTableData': () => page({ stableOrder: false, primaryKey: [], editable: false }) });
    render(<TableDataTab tab={tab} active />);
    await settle();
    expect(screen.getByTestId('order-note').textContent).toBe('Order not guaranteed');
  });

  it('shows a MariaDB blob as hex and keeps it from being edited as text', async () => {
    useAppStore.setState({ sessions: { [KEY]: { ...session(true), info: { ...session(true).info, kind: 'mariadb' } } } });
    const blobPage = page({
      columns: [
        { name: 'id', type: 'int(11)', primaryKey: true, nullable: false },
        { name: 'payload', type: 'blob', primaryKey: false, nullable: true },
      ],
      rows: [['1', '0x00ff']],
      total: 1,
    });
    backend({ 'ClientService.GetTableData': () => blobPage });
    render(<TableDataTab tab={tab} active />);
    await settle();
    fireEvent.mouseDown(document.querySelector('[role="grid"] [data-r="0"][data-c="1"]')!);
    await settle();
    const field = screen.getByLabelText('payload') as HTMLInputElement;
    expect(field.value).toBe('0x00ff');
    expect(field.readOnly).toBe(true);
    expect((screen.getByLabelText('id') as HTMLInputElement).readOnly).toBe(false);
  });

  it('offers no value for a generated column in a new row', async () => {
    useAppStore.setState({ sessions: { [KEY]: session(false) } });
    const column = (name: string, dflt: string | null, primaryKey = false) => ({
      position: 1, name, type: 'text', nullable: !primaryKey, default: dflt, primaryKey, autoIncrement: false, comment: '',
    });
    fakeBackend({
      'ClientService.GetTableStructure': () => ({
        schema: 'public', name: 'people', type: 'table', indexes: [], foreignKeys: [], triggers: [], ddl: '',
        columns: [column('id', null, true), column('name', null), column('name_upper', 'GENERATED ALWAYS AS (upper(name)) STORED')],
      }),
      'ClientService.GetTableData': () =>
        page({
          columns: [
            { name: 'id', type: 'text', primaryKey: true, nullable: false },
            { name: 'name', type: 'text', primaryKey: false, nullable: true },
            { name: 'name_upper', type: 'text', primaryKey: false, nullable: true },
          ],
          rows: [['a', 'ada', 'ADA']],
          total: 1,
        }),
    });
    render(<TableDataTab tab={tab} active />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Add Row' }));
    await settle();
    expect(screen.getByText('New Row')).toBeTruthy();
    const editButtons = () => [...document.querySelectorAll('button')].filter((b) => b.textContent === 'Edit');
    // id and name offer Edit on their NULL; name_upper does not.
    expect(editButtons()).toHaveLength(2);
  });

  it('asks before Discard drops the staged edits', async () => {
    useAppStore.setState({ sessions: { [KEY]: session(false) } });
    backend({ 'ClientService.GetTableData': () => page() });
    render(<TableDataTab tab={tab} active />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Add Row' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    await settle();
    expect(useAppStore.getState().confirmState?.title).toBe('Discard pending changes?');
    expect(screen.getByText('New Row')).toBeTruthy();
  });

  it('builds filters in the session reading of backslashes', async () => {
    useAppStore.setState({ sessions: { [KEY]: session(true) } });
    const wheres: string[] = [];
    backend({
      'ClientService.GetTableData': (_k: string, _d: string, req: TableDataRequest) => {
        wheres.push(req.where);
        return page();
      },
    });
    render(<TableDataTab tab={tab} active />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Visual Filter Builder' }));
    const selects = screen.getAllByRole('combobox');
    fireEvent.change(selects.find((s) => (s as HTMLSelectElement).value === 'id')!, { target: { value: 'payload' } });
    fireEvent.change(screen.getAllByRole('combobox').find((s) => (s as HTMLSelectElement).value === '=')!, { target: { value: 'LIKE' } });
    fireEvent.change(screen.getByPlaceholderText('contains…'), { target: { value: 'a\\b' } });
    fireEvent.click(screen.getByRole('button', { name: 'Apply Filter' }));
    await settle();
    expect(wheres.at(-1)).toBe(`CAST("payload" AS TEXT) LIKE E'%a\\\\b%'`);
  });
});
