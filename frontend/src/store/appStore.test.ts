import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '@/bridge';
import { WORKSPACE_STATE_KEY } from '@/lib/constants';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { initialState, useAppStore } from './appStore';
import type { InstanceView, Status } from '@/api/gen/types';
import type { WorkspaceTab } from './types';

const store = () => useAppStore.getState();
const now = Date.now();

function instance(id: string, status: Status): InstanceView {
  return { id, name: `inst ${id}`, engine: 'postgres', version: '16.4', binDir: '', port: 5433, database: 'app', user: 'u', password: '', autostart: false, protection: '', createdAt: now, engineLabel: 'PostgreSQL', status, pid: 0, error: '', startedAt: 0, dataDir: '', binaryMissing: false, adopted: false };
}
function connection(id: string, kind = 'postgres') {
  return { id, name: `conn ${id}`, kind, env: 'local', host: 'h', port: 5432, user: 'u', password: '', database: 'db', filePath: '', sslMode: '', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' }, params: '', srv: false, protection: '', groupName: '', color: '', icon: '', sortOrder: 0, createdAt: now, updatedAt: now };
}
function sessionInfo(source: string, id: string, kind = 'postgres') {
  const prefix = source === 'saved' ? 'conn' : source;
  return { key: `${prefix}:${id}`, name: `s ${id}`, env: 'local', kind, database: 'db', databases: ['db', 'other'], source, sourceId: id, serverVersion: '' };
}

const standard = {
  'ClientService.Connect': (source: string, id: string) => sessionInfo(source, id),
  'ClientService.ListTables': () => [{ schema: 'public', name: 't', type: 'table', rowEstimate: 1 }],
  'ClientService.ListFavorites': () => [],
  'ClientService.GetCompletion': () => ({ defaultSchema: 'public', schemas: {} }),
};

beforeEach(() => {
  localStorage.clear();
  window.history.replaceState(null, '', '/');
  useAppStore.setState(initialState());
});
afterEach(() => setTransport(null));

function seedTabs(key: string, ids: string[]) {
  const tabs: WorkspaceTab[] = [{ id: 'services', kind: 'services' }, ...ids.map((id) => ({ id, kind: 'query', sessionKey: key, database: 'db', title: id, sql: '' }))];
  useAppStore.setState({ tabs, workspace: key });
}

describe('toasts', () => {
  it('a fifth toast pushes out the oldest', () => {
    for (let i = 1; i <= 5; i++) store().toast('info', `t${i}`);
    expect(store().toasts.map((t) => t.title)).toEqual(['t2', 't3', 't4', 't5']);
    store().dismissToast(store().toasts[0].id);
    expect(store().toasts.map((t) => t.title)).toEqual(['t3', 't4', 't5']);
  });
});

describe('closing tabs', () => {
  it.each([
    ['the middle of five activates the tab that moved into its place', 'c', 'd'],
    ['the last one activates the new last one', 'e', 'd'],
    ['the first one activates the next', 'a', 'b'],
  ])('%s', async (_name, closing, next) => {
    seedTabs('conn:x', ['a', 'b', 'c', 'd', 'e']);
    useAppStore.setState({ activeTabId: closing });
    await store().closeTab(closing);
    expect(store().activeTabId).toBe(next);
    expect(store().lastTab['conn:x']).toBe(next);
    expect(store().tabs.some((t) => t.id === closing)).toBe(false);
  });

  it('never closes the fixed tabs and empties the active id after the last tab', async () => {
    seedTabs('conn:x', ['a']);
    useAppStore.setState({ activeTabId: 'a' });
    await store().closeTab('services');
    await store().closeTab('a');
    expect(store().tabs.map((t) => t.id)).toEqual(['services']);
    expect(store().activeTabId).toBe('');
  });

  it('closing the active tab of a split makes the split tab active', async () => {
    seedTabs('conn:x', ['a', 'b', 'c']);
    useAppStore.setState({ activeTabId: 'a', splitTabId: 'c', focusedPane: 'secondary' });
    await store().closeTab('a');
    expect(store()).toMatchObject({ activeTabId: 'c', splitTabId: null, focusedPane: 'primary' });
  });

  it('asks before discarding pending edits and keeps the tab when declined', async () => {
    seedTabs('conn:x', ['a', 'b']);
    useAppStore.setState({ activeTabId: 'a' });
    store().registerCommands('a', { pendingChanges: () => 1 });
    const closing = store().closeTab('a');
    await flush();
    expect(store().confirmState).toMatchObject({ title: 'Discard pending changes?', message: 'This tab has 1 uncommitted change.', confirmLabel: 'Discard', tone: 'danger' });
    store().confirmState!.resolve(false);
    await closing;
    expect(store().tabs.map((t) => t.id)).toContain('a');
    expect(store().confirmState).toBeNull();
  });

  it('closeTabs asks once with the total and makes the last remaining tab active', async () => {
    seedTabs('conn:x', ['a', 'b', 'c', 'd']);
    useAppStore.setState({ activeTabId: 'b' });
    store().registerCommands('a', { pendingChanges: () => 2 });
    store().registerCommands('b', { pendingChanges: () => 1 });
    const closing = store().closeTabs(['a', 'b', 'services']);
    await flush();
    expect(store().confirmState?.message).toBe('2 tabs have 3 uncommitted changes in total.');
    store().confirmState!.resolve(true);
    await closing;
    expect(store().tabs.map((t) => t.id)).toEqual(['services', 'c', 'd']);
    expect(store().activeTabId).toBe('d');
  });
});

describe('connecting', () => {
  it('two quick connects of the same saved connection call Connect once', async () => {
    const be = fakeBackend(standard);
    be.hold('ClientService.Connect');
    const first = store().connectSaved('c1');
    const second = store().connectSaved('c1');
    await second;
    expect(store().connecting['conn:c1']).toBe(true);
    be.release('ClientService.Connect');
    await first;
    await flush();
    expect(be.count('ClientService.Connect')).toBe(1);
    expect(store().connecting).toEqual({});
    expect(store().sessions['conn:c1'].databases).toEqual(['db', 'other']);
    expect(store().sessions['conn:c1'].tables).toHaveLength(1);
    expect(store().workspace).toBe('conn:c1');
    const tab = store().tabs.find((t) => t.id === store().activeTabId)!;
    expect(tab).toMatchObject({ kind: 'query', sessionKey: 'conn:c1', title: 'Query 1', database: 'db' });
  });

  it("Refresh lists the server's databases again: one another client created shows up", async () => {
    let names = ['db', 'other'];
    const be = fakeBackend({ ...standard, 'ClientService.Connect': (source: string, id: string) => sessionInfo(source, id, 'mongodb'), 'ClientService.ListDatabases': () => names });
    await store().connectSaved('m1');
    await flush();
    names = ['db', 'inventory', 'other'];
    await store().refreshSession('conn:m1');
    expect(store().sessions['conn:m1'].databases).toEqual(['db', 'inventory', 'other']);
    expect(be.count('ClientService.ListTables')).toBe(2);
    // A failed listing keeps what was known.
    names = [];
    await store().refreshSession('conn:m1');
    expect(store().sessions['conn:m1'].databases).toEqual(['db', 'inventory', 'other']);
  });

  it('a password problem opens the password prompt instead of a toast', async () => {
    fakeBackend({
      ...standard,
      'ClientService.Connect': () => {
        throw new Error("Error 1045: Access denied for user 'x' (using password: NO)");
      },
    });
    await store().connectSaved('c1', false);
    expect(store().passwordPrompt).toEqual({
      connectionId: 'c1',
      missing: true,
      error: "Error 1045: Access denied for user 'x' (using password: NO)",
      openTab: false,
    });
    expect(store().toasts).toHaveLength(0);
  });

  it('a DuckDB download the back end refuses ends in its error, and the connect is not tried again', async () => {
    // The back end pins no checksum for the DuckDB program, so it refuses every download;
    // the download is offered only when it could not be asked why not.
    const be = fakeBackend({
      ...standard,
      'ClientService.Connect': () => {
        throw new Error('brume:duckdb-missing DuckDB is not installed');
      },
      'EngineService.DuckDBDownloadUnavailable': () => {
        throw new Error('not connected');
      },
      'EngineService.DownloadDuckDB': () => {
        throw new Error('cannot verify DuckDB 2.0.1: no checksum is known for this build');
      },
    });
    const done = store().connectSaved('d1');
    for (let i = 0; i < 5 && !store().confirmState; i++) await flush();
    expect(store().confirmState?.title).toBe('Download DuckDB?');
    store().confirmState!.resolve(true);
    await done;
    expect(be.count('EngineService.DownloadDuckDB')).toBe(1);
    expect(be.count('ClientService.Connect')).toBe(1);
    expect(store().sessions['conn:d1']).toBeUndefined();
    expect(store().connecting).toEqual({});
    expect(store().toasts.map((t) => [t.title, t.detail])).toEqual([
      ['Downloading DuckDB…', 'This takes a few seconds.'],
      ["Couldn't download DuckDB", 'cannot verify DuckDB 2.0.1: no checksum is known for this build'],
    ]);
  });

  it('a DuckDB program that cannot be downloaded here is not offered: the prompt says how to point Brume at one', async () => {
    const be = fakeBackend({
      ...standard,
      'ClientService.Connect': () => {
        throw new Error('brume:duckdb-missing DuckDB is not installed');
      },
      'EngineService.DuckDBDownloadUnavailable': () => 'no checksum is known for this build',
      'EngineService.DownloadDuckDB': () => {
        throw new Error('cannot verify DuckDB 2.0.1: no checksum is known for this build');
      },
    });
    const done = store().connectSaved('d1');
    for (let i = 0; i < 5 && !store().confirmState; i++) await flush();
    expect(store().confirmState?.title).toBe('DuckDB is not installed');
    expect(store().confirmState?.message).toContain("Brume can't download it here: no checksum is known for this build.");
    expect(store().confirmState?.message).toContain('BRUME_DUCKDB');
    store().confirmState!.resolve(true);
    await done;
    expect(be.count('EngineService.DownloadDuckDB')).toBe(0);
    expect(be.count('ClientService.Connect')).toBe(1);
  });

  it('other failures end in the error toast with the display text', async () => {
    fakeBackend({ 'ClientService.Connect': () => { throw new Error('brume:x-y dial tcp: refused'); } });
    await store().connectSaved('c1');
    expect(store().toasts).toEqual([expect.objectContaining({ kind: 'error', title: 'Could not connect', detail: 'dial tcp: refused' })]);
  });

  it('opening a stopped instance starts it first', async () => {
    const be = fakeBackend({ ...standard, 'EngineService.StartInstance': (id: string) => instance(id, 'running') });
    useAppStore.setState({ instances: [instance('i1', 'stopped')] });
    await store().openInstance('i1');
    expect(be.calls.map((c) => c.name).slice(0, 2)).toEqual(['EngineService.StartInstance', 'ClientService.Connect']);
    expect(store().instances[0].status).toBe('running');
    expect(store().busyInstances).toEqual({});
  });

  it('an instance leaving running drops its session', async () => {
    fakeBackend(standard);
    useAppStore.setState({ instances: [instance('i1', 'running')] });
    await store().openInstance('i1', false);
    expect(store().activeSessionKey).toBe('instance:i1');
    store().upsertInstance(instance('i1', 'stopping'));
    expect(store().sessions['instance:i1']).toBeUndefined();
    expect(store().activeSessionKey).toBeNull();
  });
});

describe('disconnect', () => {
  it('asks with the message for several tabs and keeps everything when declined', async () => {
    const be = fakeBackend(standard);
    await store().connectSaved('c1');
    const key = 'conn:c1';
    store().openQuery(key);
    const ids = store().tabs.filter((t) => t.sessionKey === key).map((t) => t.id);
    store().registerCommands(ids[0], { pendingChanges: () => 1 });
    store().registerCommands(ids[1], { pendingChanges: () => 2 });
    const p = store().disconnect(key);
    await flush();
    expect(store().confirmState).toMatchObject({
      title: 'Disconnect with pending changes?',
      message: '2 open tabs have 3 uncommitted changes in total. Disconnecting will discard them.',
      confirmLabel: 'Discard & Disconnect',
    });
    store().confirmState!.resolve(false);
    await p;
    expect(store().sessions[key]).toBeDefined();
    expect(be.count('ClientService.Disconnect')).toBe(0);

    store().unregisterCommands(ids[1]);
    const p2 = store().disconnect(key);
    await flush();
    expect(store().confirmState?.message).toBe('1 open tab has 1 uncommitted change. Disconnecting will discard them.');
    store().confirmState!.resolve(true);
    await p2;
    await flush();
    expect(be.count('ClientService.Disconnect')).toBe(1);
    expect(store().sessions[key]).toBeUndefined();
    expect(store().tabs.some((t) => t.sessionKey === key)).toBe(false);
    expect(store().workspace).toBe('connections');
  });
});

describe('tabs', () => {
  it('opening a table again in the same database shows that tab; another database opens a second', async () => {
    fakeBackend(standard);
    await store().connectSaved('c1', false);
    store().openTable('conn:c1', 'public', 'orders');
    const first = store().activeTabId;
    store().openQuery('conn:c1');
    store().openTable('conn:c1', 'public', 'orders', 'structure', 'id > 3');
    expect(store().activeTabId).toBe(first);
    expect(store().tabs.find((t) => t.id === first)).toMatchObject({ view: 'structure', initialWhere: 'id > 3', filterNonce: 1 });
    store().setDatabase('conn:c1', 'other');
    store().openTable('conn:c1', 'public', 'orders');
    expect(store().activeTabId).not.toBe(first);
    expect(store().tabs.filter((t) => t.kind === 'table')).toHaveLength(2);
  });

  it('inserts a new tab after the active one and titles queries by count', async () => {
    fakeBackend(standard);
    await store().connectSaved('c1');
    store().openQuery('conn:c1');
    const [q1, q2] = store().tabs.filter((t) => t.kind === 'query');
    store().activateTab(q1.id);
    store().openQuery('conn:c1', 'select 2', '  Named  ');
    const own = store().tabs.filter((t) => t.sessionKey === 'conn:c1');
    expect(own.map((t) => t.title)).toEqual(['Query 1', 'Named', 'Query 2']);
    expect(q2.title).toBe('Query 2');
  });

  it('a new query takes a title no open tab of the session has', async () => {
    fakeBackend(standard);
    await store().connectSaved('c1');
    store().openQuery('conn:c1');
    store().openQuery('conn:c1');
    const titles = () => store().tabs.filter((t) => t.sessionKey === 'conn:c1').map((t) => t.title);
    expect(titles()).toEqual(['Query 1', 'Query 2', 'Query 3']);
    await store().closeTab(store().tabs.find((t) => t.title === 'Query 2')!.id);
    store().openQuery('conn:c1');
    store().openQuery('conn:c1', '', 'Query 5');
    store().openQuery('conn:c1');
    expect(new Set(titles()).size).toBe(titles().length);
    expect(titles()).toHaveLength(5);
  });

  it('refuses tool tabs without a fitting session', async () => {
    fakeBackend({ ...standard, 'ClientService.Connect': (s: string, id: string) => sessionInfo(s, id, 'sqlite') });
    store().openDiagram();
    await store().connectSaved('c1');
    store().openProcesses();
    store().openUsers();
    expect(store().toasts.map((t) => [t.title, t.detail])).toEqual([
      ['Connect to a SQL database first', undefined],
      ['Not available for SQLite', 'File databases have no server process list.'],
      ['Users & Permissions are available for PostgreSQL, MySQL, and MariaDB', undefined],
    ]);
  });

  it('split: toggling the active tab moves it to the secondary pane; cycling and swapping follow focus', async () => {
    seedTabs('conn:x', ['a', 'b', 'c']);
    useAppStore.setState({ activeTabId: 'b' });
    store().toggleSplit('b');
    expect(store()).toMatchObject({ activeTabId: 'a', splitTabId: 'b', focusedPane: 'secondary' });
    store().activateTab('c');
    expect(store()).toMatchObject({ activeTabId: 'a', splitTabId: 'c' });
    store().swapSplitPanes();
    expect(store()).toMatchObject({ activeTabId: 'c', splitTabId: 'a', focusedPane: 'primary' });
    store().toggleSplit();
    expect(store().splitTabId).toBeNull();
    store().toggleSplit();
    expect(store()).toMatchObject({ activeTabId: 'c', splitTabId: 'b', focusedPane: 'secondary' });
    // From the focused secondary pane (b) the next tab is c, the primary one: focus moves there.
    store().cycleTab(1);
    expect(store()).toMatchObject({ activeTabId: 'c', splitTabId: 'b', focusedPane: 'primary' });
  });

  it('split is refused on the fixed workspaces', () => {
    store().toggleSplit();
    expect(store().toasts[0].title).toBe('Open a connection workspace to use Split Pane');
  });

  it('cycleTab wraps around', () => {
    seedTabs('conn:x', ['a', 'b', 'c']);
    useAppStore.setState({ activeTabId: 'c' });
    store().cycleTab(1);
    expect(store().activeTabId).toBe('a');
    store().cycleTab(-1);
    expect(store().activeTabId).toBe('c');
  });
});

describe('SQL log', () => {
  it('keeps entries ordered by id, drops repeats, keeps 500 and counts unseen errors', () => {
    const entry = (id: number, error?: string) => ({ id, sessionKey: 'k', connName: '', database: '', source: 'query' as const, sql: 's', durationMs: 1, rowCount: 0, error, timestamp: 0 });
    store().appendSqlLog(entry(2, 'bad'));
    store().appendSqlLog(entry(1));
    store().appendSqlLog(entry(2, 'bad'));
    expect(store().sqlLogs.map((e) => e.id)).toEqual([1, 2]);
    expect(store().sqlLogUnreadErrors).toBe(1);
    for (let i = 3; i <= 502; i++) store().appendSqlLog(entry(i));
    expect(store().sqlLogs).toHaveLength(500);
    expect(store().sqlLogs[0].id).toBe(3);
  });
});

describe('boot', () => {
  const lists = (instances: unknown[], connections: unknown[]) => ({
    ...standard,
    'EngineService.ListInstances': () => instances,
    'EngineService.ListEngines': () => null,
    'ConnectionService.ListConnections': () => connections,
    'ConnectionService.ListFolders': () => null,
    'ConnectionService.ListDockerContainers': () => ({ available: false, runtime: '', containers: null }),
    'ClientService.ListSavedQueries': () => null,
  });

  const save = (workspace: string, activeTabId: string, tabs: unknown[]) =>
    localStorage.setItem(WORKSPACE_STATE_KEY, JSON.stringify({ workspace, activeTabId, sidebarOpen: false, tabs, lastTab: {} }));

  it('loads the lists in parallel and reconnects a saved connection workspace', async () => {
    const be = fakeBackend(lists([instance('i1', 'running')], [connection('c1')]));
    save('conn:c1', 't1', [
      { id: 'q1', kind: 'query', sessionKey: 'conn:c1', database: 'db', title: 'Query 1', sql: 'select 1' },
      { id: 't1', kind: 'table', sessionKey: 'conn:c1', database: 'db', schema: 'public', table: 'orders', view: 'data' },
    ]);
    await store().boot();
    expect(be.calls.slice(0, 5).map((c) => c.name).sort()).toEqual([
      'ClientService.ListSavedQueries',
      'ConnectionService.ListConnections',
      'ConnectionService.ListFolders',
      'EngineService.ListEngines',
      'EngineService.ListInstances',
    ]);
    expect(store()).toMatchObject({ booted: true, workspace: 'conn:c1', activeTabId: 't1', sidebarOpen: false, selectedInstanceId: 'i1' });
    expect(store().engines).toEqual([]);
  });

  it('stays on Local Services for a stopped instance and does not reconnect', async () => {
    const be = fakeBackend(lists([instance('i1', 'stopped')], [connection('c1')]));
    save('instance:i1', 'q1', [{ id: 'q1', kind: 'query', sessionKey: 'instance:i1', database: 'db', title: 'Query 1', sql: '' }]);
    await store().boot();
    expect(be.count('ClientService.Connect')).toBe(0);
    expect(store().workspace).toBe('home');
    expect(store().tabs.map((t) => t.id)).toEqual(['services', 'q1']);
  });

  it('a container workspace with only saved connections opens Connections', async () => {
    fakeBackend(lists([], [connection('c1')]));
    save('docker:abc', 'x', []);
    await store().boot();
    expect(store().workspace).toBe('connections');
  });

  it('a secondary window connects the workspace of its address and saves nothing', async () => {
    window.history.replaceState(null, '', '/?window=secondary&workspace=conn%3Ac1');
    const be = fakeBackend(lists([], [connection('c1')]));
    save('home', 'services', []);
    await store().boot();
    expect(be.calls.find((c) => c.name === 'ClientService.Connect')?.args).toEqual(['saved', 'c1']);
    expect(store().workspace).toBe('conn:c1');
  });
});

describe('favourites', () => {
  it('flips at once, agrees with the answer, restores on failure', async () => {
    let fail = false;
    fakeBackend({
      ...standard,
      'ClientService.ToggleFavorite': () => {
        if (fail) throw new Error('store closed');
        return true;
      },
    });
    await store().connectSaved('c1', false);
    const p = store().toggleFavorite('conn:c1', 'public', 't');
    expect(store().sessions['conn:c1'].favorites).toEqual(['public.t']);
    await p;
    expect(store().sessions['conn:c1'].favorites).toEqual(['public.t']);
    fail = true;
    await store().toggleFavorite('conn:c1', 'public', 't');
    expect(store().sessions['conn:c1'].favorites).toEqual(['public.t']);
    expect(store().toasts.at(-1)).toMatchObject({ title: 'Could not update favourite', detail: 'store closed' });
  });
});
