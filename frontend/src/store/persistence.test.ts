import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '@/bridge';
import { WORKSPACE_STATE_KEY } from '@/lib/constants';
import { fakeBackend } from '@/test/fakeBackend';
import { initialState, useAppStore } from './appStore';
import { SAVE_DELAY_MS, startWorkspaceSaving } from './persistence';

const connection = { id: 'c1', name: 'shop', kind: 'postgres', env: 'local', host: 'h', port: 5432, protection: '', color: '', icon: '', groupName: '', sortOrder: 0 };
const savedText = JSON.stringify({
  workspace: 'conn:c1',
  activeTabId: 't1',
  sidebarOpen: true,
  tabs: [
    { id: 'services', kind: 'services' },
    { id: 't1', kind: 'table', sessionKey: 'conn:c1', database: 'db', schema: 'public', table: 'orders', view: 'data' },
  ],
  lastTab: {},
});
const stored = () => JSON.parse(localStorage.getItem(WORKSPACE_STATE_KEY) ?? 'null');
const pastSaveDelay = () => new Promise((r) => setTimeout(r, SAVE_DELAY_MS + 100));

let stop: () => void;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(WORKSPACE_STATE_KEY, savedText);
  useAppStore.setState(initialState());
  stop = startWorkspaceSaving(useAppStore);
});
afterEach(() => {
  stop();
  setTransport(null);
});

describe('saving around the reconnect at launch', () => {
  it.each([
    ['the server is down', 'connection refused', { workspace: 'conn:c1', activeTabId: 't1' }, 'home'],
    ['the reconnect works', null, { workspace: 'conn:c1', activeTabId: 't1' }, 'conn:c1'],
  ])('%s', async (_, connectError, after, shown) => {
    const be = fakeBackend({
      'ConnectionService.ListConnections': () => [connection],
      'EngineService.ListInstances': () => [],
      'ConnectionService.ListDockerContainers': () => ({ available: false, runtime: '', containers: null }),
      'ClientService.Connect': () => {
        if (connectError) throw new Error(connectError);
        return { key: 'conn:c1', name: 'shop', env: 'local', kind: 'postgres', database: 'db', databases: ['db'], source: 'saved', sourceId: 'c1', serverVersion: '' };
      },
      'ClientService.ListTables': () => [],
    });
    be.hold('ClientService.Connect');
    const booting = useAppStore.getState().boot();

    // While the connect runs (up to 25 s), the window shows Local Services: nothing is written.
    await pastSaveDelay();
    expect(useAppStore.getState()).toMatchObject({ booted: true, workspace: 'home', restoring: 'conn:c1' });
    expect(localStorage.getItem(WORKSPACE_STATE_KEY)).toBe(savedText);

    be.release('ClientService.Connect');
    await booting;
    await pastSaveDelay();
    expect(useAppStore.getState()).toMatchObject({ workspace: shown, restoring: null });
    expect(stored()).toMatchObject(after);
    expect(stored().tabs.map((t: { id: string }) => t.id)).toEqual(['services', 't1']);
  });

  it('after a failed reconnect the next change of the user is saved, tabs included', async () => {
    fakeBackend({
      'ConnectionService.ListConnections': () => [connection],
      'ClientService.Connect': () => {
        throw new Error('connection refused');
      },
    });
    await useAppStore.getState().boot();
    await pastSaveDelay();
    expect(localStorage.getItem(WORKSPACE_STATE_KEY)).toBe(savedText);
    useAppStore.getState().openConnections();
    await pastSaveDelay();
    expect(stored()).toMatchObject({ workspace: 'connections' });
    expect(stored().tabs.map((t: { id: string }) => t.id)).toEqual(['services', 't1', 'connections']);
  });
});
