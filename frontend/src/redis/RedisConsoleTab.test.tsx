import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { preview, statement } from '@/writes/testPreviews';
import { RedisConsoleTab } from './RedisConsoleTab';

const KEY = 'conn:r1';
const session = { info: { key: KEY, kind: 'redis', env: 'local', name: 'cache' }, database: '0', databases: ['0'] } as unknown as SessionEntry;
const NEEDS = "brume:needs-preview This connection is confirm: review changes before they're applied";

beforeEach(() => {
  useAppStore.setState({ ...initialState(), sessions: { [KEY]: session } });
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});
afterEach(cleanup);

const settle = async () => {
  for (let i = 0; i < 6; i++) await act(flush);
};

function mount(sql: string) {
  render(<RedisConsoleTab tab={{ id: 'q1', kind: 'query', sessionKey: KEY, database: '0', sql }} active />);
}

describe('RedisConsoleTab', () => {
  it('shows one chip per reply, the last selected, with the total duration', async () => {
    const backend = fakeBackend({
      'ClientService.GetRedisCommands': () => [{ name: 'GET', summary: 'Get', group: 'string' }],
      'ClientService.RunRedis': () => ({
        results: [
          { command: 'GET a', value: '1', error: '', durationMs: 0.5 },
          { command: 'get missing', value: '(nil)', error: '', durationMs: 0.25 },
        ],
        entryId: 0,
      }),
    });
    mount('GET a\nget missing');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Run All' }));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ClientService.RunRedis')?.args).toEqual([KEY, '0', 'GET a\nget missing']);
    expect(screen.getAllByRole('button', { name: /^\d·/ }).map((b) => b.textContent)).toEqual(['1·GET', '2·GET']);
    expect(document.querySelector('[data-reply]')?.textContent).toBe('(nil)');
    expect(document.querySelector('[data-reply-head]')?.textContent).toMatch(/GET·0\.75 ms· 2 commands/);
    expect(useAppStore.getState().changesVersion[KEY]).toBeUndefined();
  });

  it('draws a reply within the task its answer arrives in', async () => {
    const backend = fakeBackend({
      'ClientService.GetRedisCommands': () => [],
      'ClientService.RunRedis': () => ({ results: [{ command: 'KEYS *', value: '1) "a"\n2) "b"', error: '', durationMs: 1 }], entryId: 0 }),
    });
    mount('KEYS *');
    await settle();
    backend.hold('ClientService.RunRedis');
    fireEvent.click(screen.getByRole('button', { name: 'Run All' }));
    await settle();
    backend.release('ClientService.RunRedis');
    // Only microtasks run before the check, as before the browser's next frame.
    for (let i = 0; i < 20; i++) await Promise.resolve();
    expect(document.querySelector('[data-reply]')?.textContent).toBe('1) "a"\n2) "b"');
    expect(screen.getByRole('button', { name: 'Run All' }).hasAttribute('disabled')).toBe(false);
  });

  it('reviews a write on a confirm connection and shows every command answered, reads included', async () => {
    const result = (statement: string, fields: object) => ({ statement, command: '', columns: null, rows: [], hasRows: false, rowsAffected: 0, durationMs: 1, truncated: false, error: '', ...fields });
    const backend = fakeBackend({
      'ClientService.GetRedisCommands': () => [],
      'ClientService.RunRedis': () => {
        throw new Error(NEEDS);
      },
      'ClientService.PreviewRedisWrite': () => preview({ kind: 'redis', statements: [statement({ sql: 'SET a 1', rowsAffected: 1 })] }),
      'ClientService.ApplyWrite': () => ({
        entryId: 4,
        results: [
          result('GET a', { hasRows: true, rows: [['(nil)']] }),
          result('SET a 1', { rowsAffected: 1, hasRows: true, rows: [['OK']] }),
          result('INCR a', { rowsAffected: 1, hasRows: true, rows: [['(integer) 2']] }),
        ],
        statements: [statement({ sql: 'SET a 1', rowsAffected: 1 }), statement({ sql: 'INCR a', rowsAffected: 1 })],
        durationMs: 2,
      }),
    });
    mount('GET a\nSET a 1\nINCR a');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Run All' }));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ClientService.PreviewRedisWrite')?.args).toEqual([KEY, '0', { script: 'GET a\nSET a 1\nINCR a', commands: [] }]);
    fireEvent.click(screen.getByRole('button', { name: /^Apply/ }));
    await settle();
    expect(screen.getAllByRole('button', { name: /^\d·/ }).map((b) => b.textContent)).toEqual(['1·GET', '2·SET', '3·INCR']);
    // A write's reply is the server's, as a read's is.
    expect(document.querySelector('[data-reply]')?.textContent).toBe('(integer) 2');
    fireEvent.click(screen.getByRole('button', { name: '2·SET' }));
    expect(document.querySelector('[data-reply]')?.textContent).toBe('OK');
    fireEvent.click(screen.getByRole('button', { name: '1·GET' }));
    expect(document.querySelector('[data-reply]')?.textContent).toBe('(nil)');
    expect(useAppStore.getState().changesVersion[KEY]).toBeGreaterThan(0);
  });

  it('shows a refused script as the run error', async () => {
    fakeBackend({
      'ClientService.GetRedisCommands': () => [],
      'ClientService.RunRedis': () => {
        throw new Error('SUBSCRIBE needs a dedicated Pub/Sub connection; the console cannot run it');
      },
    });
    mount('SUBSCRIBE ch');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Run All' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toMatch(/Pub\/Sub/);
    expect(screen.getByText('Failed')).toBeTruthy();
  });
});
