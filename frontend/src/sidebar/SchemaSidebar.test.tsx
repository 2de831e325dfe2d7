import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TableInfo } from '@/api/gen/types';
import { screens } from '@/app/screens';
import { ScreenTableContext, type ScreenTable } from '@/app/Slot';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush, type Handler } from '@/test/fakeBackend';
import type { PopupMenuEntry, PopupMenuItem } from '@/ui/PopupMenu';
import { ConfirmHost } from '@/app/StoreHosts';
import { preview, statement } from '@/writes/testPreviews';
import { SchemaSidebar } from './SchemaSidebar';

const KEY = 'conn:1';
const t = (schema: string, name: string, type = 'table', rowEstimate = 0): TableInfo => ({ schema, name, type, rowEstimate });

function session(kind: string, tables: TableInfo[], fields: Partial<SessionEntry> = {}): SessionEntry {
  return {
    info: { key: KEY, name: 'Shop', env: 'staging', kind, database: 'shop', databases: ['shop'], source: 'saved', sourceId: '1', serverVersion: '15' },
    database: 'shop',
    databases: ['shop'],
    tables,
    favorites: [],
    tablesLoading: false,
    ...fields,
  };
}

let menus: PopupMenuEntry[][];
const openMenu = vi.fn((_e: unknown, items: PopupMenuEntry[]) => void menus.push(items));
const lastMenu = () => menus[menus.length - 1];
const labels = (items: PopupMenuEntry[]) => items.map((i) => (i === 'separator' ? '—' : i.label));
const pick = async (label: string) => {
  const item = lastMenu().find((i) => i !== 'separator' && i.label === label) as PopupMenuItem | undefined;
  if (!item) throw new Error(`no menu item ${label} in ${labels(lastMenu()).join(', ')}`);
  await act(async () => {
    item.onSelect();
    await flush();
  });
};
let clipboard: string[];

function show(entry: SessionEntry | undefined, handlers: Record<string, Handler> = {}, table: ScreenTable = screens) {
  const backend = fakeBackend({ 'ClientService.ListTables': () => entry?.tables ?? [], 'ClientService.ListFavorites': () => [], ...handlers });
  useAppStore.setState({ ...initialState(), sessions: entry ? { [KEY]: entry } : {}, workspace: KEY });
  render(
    <ScreenTableContext value={table}>
      <SchemaSidebar sessionKey={KEY} openMenu={openMenu} />
      <ConfirmHost />
    </ScreenTableContext>,
  );
  return backend;
}

const rows = () => screen.getAllByRole('option').map((o) => o.textContent);
const row = (key: string) => document.querySelector(`[data-table="${key}"]`) as HTMLElement;

beforeEach(() => {
  menus = [];
  clipboard = [];
  // jsdom lays nothing out: give the list a height so that its rows are rendered.
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(260);
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (s: string) => void clipboard.push(s) } });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('schema sidebar list', () => {
  it('shows favourites, the rest, row estimates and the filter count', () => {
    show(session('postgres', [t('public', 'orders', 'table', 15000), t('public', 'users', 'table', 999), t('public', 'audit', 'table', 2500000)], { favorites: ['public.users'] }));
    expect(rows()).toEqual(['users999', 'orders15k', 'audit2.5M']);
    expect(screen.getByText('Favourites').parentElement?.textContent).toBe('Favourites1');
    expect(screen.getByText('All Tables').parentElement?.textContent).toBe('All Tables2');
    expect((screen.getByLabelText('Filter tables') as HTMLInputElement).placeholder).toBe('Filter 3 tables');
    expect(screen.getByTitle('~15,000 rows').textContent).toBe('15k');
    expect(row('public.orders').title).toMatch(/^public\.orders · table · /);
  });

  it('filters, collapses favourites, shows favourites only and clears with Escape', () => {
    show(session('postgres', [t('a', 'x'), t('a', 'y'), t('a', 'xx')], { favorites: ['a.x', 'a.y'] }));
    fireEvent.click(screen.getByRole('button', { name: /Favourites/ }));
    expect(rows()).toEqual(['xx']);
    const filter = screen.getByLabelText('Filter tables') as HTMLInputElement;
    fireEvent.change(filter, { target: { value: 'x' } });
    expect(rows()).toEqual(['x', 'xx']);
    fireEvent.keyDown(filter, { key: 'Escape' });
    expect(filter.value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Show favourites only' }));
    expect(rows()).toEqual(['x', 'y']);
    expect(filter.placeholder).toBe('Filter 2 favourites');
    fireEvent.change(filter, { target: { value: 'zzz' } });
    expect(screen.getByText('No matches')).toBeTruthy();
  });

  it('a multi-schema list shows schema-qualified names, and Copy Name copies them', async () => {
    show(session('postgres', [t('public', 'orders'), t('audit', 'log')]));
    expect(rows()).toEqual(['public.orders', 'audit.log']);
    fireEvent.contextMenu(row('audit.log'));
    await pick('Copy Name');
    expect(clipboard).toEqual(['audit.log']);
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Copied “audit.log”');
  });

  it('Enter in the filter opens the first table; a plain click opens a table and marks it', () => {
    show(session('postgres', [t('public', 'orders'), t('public', 'users')]));
    fireEvent.change(screen.getByLabelText('Filter tables'), { target: { value: 'us' } });
    fireEvent.keyDown(screen.getByLabelText('Filter tables'), { key: 'Enter' });
    const tab = useAppStore.getState().tabs.find((x) => x.kind === 'table');
    expect(tab).toMatchObject({ sessionKey: KEY, schema: 'public', table: 'users', view: 'data' });
    expect(row('public.users').getAttribute('aria-current')).toBe('true');
  });

  it.each([
    ['loading', session('postgres', [], { tablesLoading: true }), null],
    ['error', session('postgres', [], { tablesError: 'permission denied for schema public' }), 'permission denied for schema public'],
    ['empty', session('postgres', []), 'No tables yet'],
    ['empty MongoDB', session('mongodb', []), 'No collections yet'],
  ])('%s state', (_, entry, text) => {
    show(entry);
    if (text) expect(screen.getByText(text)).toBeTruthy();
    else expect(document.querySelector('.animate-spin')).not.toBeNull();
  });

  it('a session that is not connected shows the placeholder', () => {
    show(undefined);
    expect(screen.getByRole('button', { name: 'Connect' })).toBeTruthy();
  });

  it('the star toggles a favourite through the back end', async () => {
    const backend = show(session('postgres', [t('public', 'orders')]), { 'ClientService.ToggleFavorite': () => true });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Add orders to favourites' }));
      await flush();
    });
    expect(backend.calls.find((c) => c.name === 'ClientService.ToggleFavorite')?.args).toEqual([KEY, 'shop', 'public', 'orders']);
    expect(screen.getByRole('button', { name: 'Remove orders from favourites' })).toBeTruthy();
  });
});

describe('multi-selection', () => {
  const tables = ['a', 'b', 'c', 'd', 'e'].map((n) => t('public', n));
  const selectedKeys = () => screen.getAllByRole('option').filter((o) => o.getAttribute('aria-selected') === 'true').map((o) => o.dataset.table);

  it('shift selects a range, ctrl toggles, Escape clears', () => {
    show(session('postgres', tables));
    fireEvent.click(row('public.b'), { ctrlKey: true });
    fireEvent.click(row('public.d'), { shiftKey: true });
    expect(selectedKeys()).toEqual(['public.b', 'public.c', 'public.d']);
    expect(screen.getByText('3 selected')).toBeTruthy();
    fireEvent.click(row('public.c'), { ctrlKey: true });
    expect(selectedKeys()).toEqual(['public.b', 'public.d']);
    fireEvent.click(row('public.e'), { shiftKey: true, ctrlKey: true });
    expect(selectedKeys()).toEqual(['public.b', 'public.c', 'public.d', 'public.e']);
    fireEvent.keyDown(screen.getByRole('listbox'), { key: 'Escape' });
    expect(selectedKeys()).toEqual([]);
    expect(screen.queryByText(/selected$/)).toBeNull();
  });

  it('shift without an anchor starts from the open table', () => {
    show(session('postgres', tables));
    act(() => useAppStore.getState().openTable(KEY, 'public', 'b'));
    fireEvent.click(row('public.d'), { shiftKey: true });
    expect(selectedKeys()).toEqual(['public.b', 'public.c', 'public.d']);
  });

  it('the menu of a selected row acts on the selection', async () => {
    show(session('postgres', tables), {
      'ClientService.GetTableStructure': (_k: string, _d: string, _s: string, name: string) => ({ ddl: name === 'c' ? '' : `CREATE TABLE ${name} (id int)` }),
    });
    fireEvent.click(row('public.a'), { ctrlKey: true });
    fireEvent.click(row('public.c'), { shiftKey: true });
    fireEvent.contextMenu(row('public.b'));
    expect(labels(lastMenu())).toEqual(['Export 3 Selected Tables…', 'Copy Structure (DDL) for 3 Tables', 'Copy 3 Table Names', '—', 'Clear Selection']);
    await pick('Copy 3 Table Names');
    expect(clipboard.at(-1)).toBe('a\nb\nc');
    await pick('Copy Structure (DDL) for 3 Tables');
    expect(clipboard.at(-1)).toBe('CREATE TABLE a (id int);\n\nCREATE TABLE b (id int);');
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Copied structure (DDL) for 2 tables');
  });

  it('a database change clears the selection', () => {
    show(session('postgres', tables, { databases: ['shop', 'other'] }));
    fireEvent.click(row('public.a'), { ctrlKey: true });
    fireEvent.click(row('public.b'), { ctrlKey: true });
    expect(screen.getByText('2 selected')).toBeTruthy();
    act(() => useAppStore.getState().patchSession(KEY, { database: 'other' }));
    expect(screen.queryByText('2 selected')).toBeNull();
  });
});

describe('row menu and table actions', () => {
  it.each([
    ['postgres', t('public', 'Order'), ['Open Data', 'Open Structure', 'New Query', 'Export Table…', '—', 'Copy Name', 'Copy Structure (DDL)', 'Copy SELECT Statement', 'Copy Column Names', '—', 'Add to Favourites', '—', 'Truncate Table…', 'Drop Table…']],
    ['mysql', t('shop', 'v', 'VIEW'), ['Open Data', 'Open Structure', 'New Query', 'Export View…', '—', 'Copy Name', 'Copy Structure (DDL)', 'Copy SELECT Statement', 'Copy Column Names', '—', 'Add to Favourites', '—', 'Drop View…']],
    ['mongodb', t('', 'events', 'collection'), ['Open Documents', 'Open Indexes', 'New Query', '—', 'Copy Name', '—', 'Add to Favourites']],
  ])('%s menu', (kind, table, want) => {
    show(session(kind, [table]));
    fireEvent.contextMenu(row(table.schema ? `${table.schema}.${table.name}` : table.name));
    expect(labels(lastMenu())).toEqual(want);
  });

  it.each([
    ['postgres', t('public', 'Order'), 'SELECT *\nFROM "Order"\nLIMIT 100;'],
    ['mysql', t('shop', 'Order'), 'SELECT *\nFROM `Order`\nLIMIT 100;'],
    ['postgres', t('public', 'orders'), 'SELECT *\nFROM orders\nLIMIT 100;'],
  ])('%s Copy SELECT of %j', async (kind, table, sql) => {
    show(session(kind, [table]));
    fireEvent.contextMenu(row(`${table.schema}.${table.name}`));
    await pick('Copy SELECT Statement');
    expect(clipboard).toEqual([sql]);
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe(`Copied SELECT statement for ${table.name}`);
  });

  it.each([
    ['columns', { columns: [{ name: 'id' }, { name: 'name' }] }, 'Copy Column Names', 'success', 'Copied 2 column names', 'id, name'],
    ['no columns', { columns: [] }, 'Copy Column Names', 'info', 'No columns found', undefined],
    ['DDL', { ddl: 'CREATE TABLE orders ()' }, 'Copy Structure (DDL)', 'success', 'Copied structure (DDL) for orders', 'CREATE TABLE orders ()'],
    ['no DDL', { ddl: '' }, 'Copy Structure (DDL)', 'info', 'No DDL available', undefined],
    ['failure', new Error('relation does not exist'), 'Copy Structure (DDL)', 'error', 'Could not load DDL', undefined],
  ])('copy %s', async (_, answer, item, kind, title, copied) => {
    show(session('postgres', [t('public', 'orders')]), {
      'ClientService.GetTableStructure': () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    fireEvent.contextMenu(row('public.orders'));
    await pick(item);
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ kind, title });
    expect(clipboard.at(-1)).toBe(copied);
  });

  const confirmDialog = async () => {
    await act(flush);
    return screen.getByRole('dialog');
  };

  it.each([
    ['sqlite', 'Truncate Table…', 'Truncate', 'Truncate “orders”?', 'DELETE FROM orders;', 'Truncated orders'],
    ['postgres', 'Truncate Table…', 'Truncate', 'Truncate “orders”?', 'TRUNCATE TABLE orders;', 'Truncated orders'],
    ['postgres', 'Drop Table…', 'Drop Table', 'Drop Table “orders”?', 'DROP TABLE orders;', 'Dropped orders'],
  ])('%s %s runs after confirmation', async (kind, item, action, title, sql, done) => {
    const backend = show(session(kind, [t(kind === 'sqlite' ? 'main' : 'public', 'orders')]), {
      'ClientService.ExecuteQuery': () => ({ results: [{ error: '' }], durationMs: 1, entryId: 3 }),
    });
    fireEvent.contextMenu(row(kind === 'sqlite' ? 'main.orders' : 'public.orders'));
    await pick(item);
    const dialog = await confirmDialog();
    expect(within(dialog).getByText(title)).toBeTruthy();
    expect(dialog.querySelector('pre')?.textContent).toBe(sql);
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: action }));
      await flush();
      await flush();
    });
    expect(backend.calls.find((c) => c.name === 'ClientService.ExecuteQuery')?.args).toEqual([KEY, 'shop', sql]);
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe(done);
    expect(useAppStore.getState().changesVersion[KEY]).toBe(1);
    expect(backend.count('ClientService.ListTables')).toBe(1);
  });

  it('a reviewed connection hands the drop to the review, and applying it reloads the tables', async () => {
    const backend = show(session('postgres', [t('public', 'orders')]), {
      'ClientService.ExecuteQuery': () => {
        throw new Error("brume:needs-preview This connection is confirm: review changes before they're applied");
      },
      'ClientService.PreviewWrite': () => preview({ plain: true, statements: [statement({ op: 'other', sql: 'DROP TABLE orders;', rows: [] })] }),
      'ClientService.ApplyWrite': () => ({ entryId: 8, results: [], statements: [], durationMs: 2 }),
    });
    fireEvent.contextMenu(row('public.orders'));
    await pick('Drop Table…');
    await act(async () => {
      fireEvent.click(within(await confirmDialog()).getByRole('button', { name: 'Drop Table' }));
      await flush();
      await flush();
    });
    const review = screen.getByRole('dialog');
    expect(review.textContent).toContain('Review changes');
    expect(backend.calls.find((c) => c.name === 'ClientService.PreviewWrite')?.args).toEqual([KEY, 'shop', { sql: 'DROP TABLE orders;', changeSet: null }]);
    await act(async () => {
      fireEvent.click(within(review).getByRole('button', { name: /^Apply/ }));
      await flush();
      await flush();
    });
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Dropped orders');
  });

  it('a cancelled review ends quietly; a failed run reports the action', async () => {
    show(session('postgres', [t('public', 'orders')]), {
      'ClientService.ExecuteQuery': (_k: string, _d: string, sql: string) => {
        if (sql.startsWith('TRUNCATE')) return { results: [{ error: 'ERROR: permission denied for table orders' }], durationMs: 1, entryId: 0 };
        throw new Error("brume:needs-preview This connection is confirm: review changes before they're applied");
      },
      'ClientService.PreviewWrite': () => preview(),
    });
    fireEvent.contextMenu(row('public.orders'));
    await pick('Drop Table…');
    await act(async () => {
      fireEvent.click(within(await confirmDialog()).getByRole('button', { name: 'Drop Table' }));
      await flush();
      await flush();
    });
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    await act(flush);
    expect(useAppStore.getState().toasts).toEqual([]);

    fireEvent.contextMenu(row('public.orders'));
    await pick('Truncate Table…');
    await act(async () => {
      fireEvent.click(within(await confirmDialog()).getByRole('button', { name: 'Truncate' }));
      await flush();
      await flush();
    });
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ kind: 'error', title: 'Truncate failed', detail: 'ERROR: permission denied for table orders' });
  });
});

describe('header and tools', () => {
  it('lists only the tools whose screens exist, by engine', () => {
    const stub = () => null;
    const some = { ...screens, SqlEditorTab: stub, ChangesTab: stub, UsersTab: stub, ProcessesTab: stub, BackupRestoreDialog: stub, ObjectsTab: undefined, ErDiagramTab: undefined, SchemaDiffTab: undefined };
    show(session('postgres', []), {}, some);
    fireEvent.click(screen.getByRole('button', { name: 'Database Tools' }));
    expect(labels(lastMenu())).toEqual(['New Query Tab', 'Changes', '—', 'Users & Permissions', '—', 'Backup / Dump Database…', 'Restore SQL File…', '—', 'Active Queries / Processes']);
    cleanup();
    show(session('sqlite', []), {}, some);
    expect(screen.queryByRole('button', { name: 'New Database…' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Database Tools' }));
    expect(labels(lastMenu())).toEqual(['New Query Tab', 'Changes', '—', 'Backup / Dump Database…', 'Restore SQL File…']);
  });

  it('switches databases through the list', async () => {
    const backend = show(session('postgres', [], { databases: ['shop', 'analytics'] }));
    await act(async () => {
      fireEvent.change(screen.getByLabelText('Database'), { target: { value: 'analytics' } });
      await flush();
    });
    expect(useAppStore.getState().sessions[KEY].database).toBe('analytics');
    expect(backend.calls.find((c) => c.name === 'ClientService.ListTables')?.args).toEqual([KEY, 'analytics']);
  });

  it('New Database creates, lists and switches', async () => {
    const backend = show(session('postgres', []), {
      'ClientService.PrepareCreateDatabase': () => ({
        confirmId: 'c1', connName: 'Shop', env: 'local', protection: 'open', requiresAuth: false, action: 'create-database',
        fileName: '', statements: 0, bytes: 0, statement: 'CREATE DATABASE "my_app_dev"',
      }),
      'ClientService.CreateDatabase': () => null,
      'ClientService.ListDatabases': () => ['shop', 'my_app_dev'],
    });
    fireEvent.click(screen.getByRole('button', { name: 'New Database…' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Create a database on Shop.');
    const create = within(dialog).getByRole('button', { name: 'Create' }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(within(dialog).getByPlaceholderText('my_app_dev'), { target: { value: ' my_app_dev ' } });
    await act(async () => {
      fireEvent.keyDown(within(dialog).getByPlaceholderText('my_app_dev'), { key: 'Enter' });
      await flush();
      await flush();
    });
    // An open connection needs no confirmation.
    expect(useAppStore.getState().confirmState).toBeFalsy();
    expect(backend.calls.find((c) => c.name === 'ClientService.CreateDatabase')?.args).toEqual([KEY, 'my_app_dev', 'c1', null]);
    expect(useAppStore.getState().sessions[KEY]).toMatchObject({ database: 'my_app_dev', databases: ['shop', 'my_app_dev'] });
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Created database my_app_dev');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
