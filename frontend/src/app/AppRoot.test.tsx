import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { receive, setTransport } from '@/bridge';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { initialState, useAppStore } from '@/store/appStore';
import { AppRoot } from './AppRoot';

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState(initialState());
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

const instance = (id: string, status: string) => ({ id, name: id, engine: 'postgres', version: '16', port: 5433, status }) as never;

describe('AppRoot', () => {
  it('renders the shell and handles back-end events', async () => {
    fakeBackend({
      'ClientService.Connect': (_s: string, id: string) => ({ key: `instance:${id}`, name: id, env: 'local', kind: 'postgres', database: 'db', databases: null, source: 'instance', sourceId: id, serverVersion: '' }),
      'ClientService.ListTables': () => [],
    });
    useAppStore.setState({ instances: [instance('i1', 'running')] });
    render(<AppRoot />);
    expect(screen.getByRole('navigation', { name: 'Workspaces' })).toBeTruthy();
    expect(screen.getByRole('listbox', { name: 'Local services' })).toBeTruthy();

    act(() => receive({ event: 'engine:status', data: instance('i2', 'starting') }));
    expect(useAppStore.getState().instances.map((i) => i.id)).toEqual(['i1', 'i2']);

    const lines = Array.from({ length: 4100 }, (_, i) => ({ t: i, stream: 'stdout', text: `line ${i}` }));
    act(() => receive({ event: 'engine:logs', data: { instanceId: 'i1', lines } }));
    act(() => receive({ event: 'engine:logs', data: { instanceId: 'i1', lines: null } }));
    const kept = useAppStore.getState().logs.i1;
    expect(kept).toHaveLength(4000);
    expect(kept[0].text).toBe('line 100');

    act(() => receive({ event: 'engine:download', data: { engine: 'duckdb', version: '2.0.1', phase: 'downloading', received: 1, total: 9, error: '' } }));
    expect(useAppStore.getState().downloads['duckdb@2.0.1'].received).toBe(1);

    act(() => receive({ event: 'sql:log', data: { id: 7, sessionKey: 'k', connName: '', database: '', source: 'query', sql: 'x', durationMs: 1, rowCount: 1, error: 'bad', timestamp: 0 } }));
    expect(useAppStore.getState().sqlLogUnreadErrors).toBe(1);

    await act(async () => {
      receive({ event: 'tray:open-instance', data: 'i1' });
      await flush();
      await flush();
    });
    expect(useAppStore.getState().workspace).toBe('instance:i1');
    expect(screen.getByRole('button', { name: 'i1' })).toBeTruthy();
  });

  it('a call answered "not connected" closes that session, so its screens offer Reconnect', async () => {
    fakeBackend({
      'ClientService.RunRedis': () => {
        throw new Error('not connected');
      },
    });
    const key = 'instance:r1';
    useAppStore.setState({
      sessions: { [key]: { info: { key, kind: 'redis', env: 'local', name: 'cache' }, database: '0', databases: ['0'] } as never },
    });
    render(<AppRoot />);
    await act(async () => {
      const { RunRedis } = await import('@/api/gen/ClientService');
      await RunRedis(key, '0', 'GET a').catch(() => {});
      await flush();
    });
    expect(useAppStore.getState().sessions[key]).toBeUndefined();
  });

  it('stops listening when it goes away', () => {
    fakeBackend({});
    const { unmount } = render(<AppRoot />);
    unmount();
    act(() => receive({ event: 'engine:status', data: instance('i9', 'running') }));
    expect(useAppStore.getState().instances).toEqual([]);
  });
});
