import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { RedisKeyDetail } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { RedisKeyTab } from './RedisKeyTab';

const KEY = 'conn:r1';
const session = { info: { key: KEY, kind: 'redis', env: 'local', name: 'cache' }, database: '0', databases: ['0'] } as unknown as SessionEntry;
const detail = (f: Partial<RedisKeyDetail>): RedisKeyDetail => ({
  key: 'k',
  type: 'string',
  ttlMs: -1,
  memoryBytes: 64,
  encoding: 'embstr',
  length: 7,
  truncated: false,
  stringVal: '',
  isBinary: false,
  hexVal: '',
  hash: null,
  list: null,
  set: null,
  zset: null,
  stream: null,
  ...f,
});

beforeEach(() => {
  useAppStore.setState({ ...initialState(), sessions: { [KEY]: session } });
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});
afterEach(cleanup);

const settle = async () => {
  for (let i = 0; i < 5; i++) await act(flush);
};

async function mount(read: () => RedisKeyDetail) {
  const sent: string[][][] = [];
  const backend = fakeBackend({
    'ClientService.GetRedisKey': read,
    'ClientService.RunRedisCommands': (_k: string, _d: string, commands: string[][]) => {
      sent.push(commands);
      return { results: [], entryId: 1 };
    },
  });
  render(<RedisKeyTab tab={{ id: 't1', kind: 'table', sessionKey: KEY, database: '0', table: 'k' }} active />);
  await settle();
  return { sent, backend };
}

describe('RedisKeyTab', () => {
  it('opens compact JSON text in the JSON view; choosing JSON pretty-prints it, and saving keeps the TTL', async () => {
    const { sent } = await mount(() => detail({ stringVal: '{"a":1}', ttlMs: 60_000 }));
    expect(screen.getByRole('radio', { name: 'JSON' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText('Edit value and press Ctrl+S to save (preserves TTL)')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'JSON' }));
    expect(screen.getByText('Unsaved changes')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Save/ }));
    await settle();
    expect(sent).toEqual([[['SET', 'k', '{\n  "a": 1\n}', 'KEEPTTL']]]);
    expect(useAppStore.getState().toasts.map((t) => t.title)).toContain('Saved string value');
  });

  it('keeps unsaved text when the key changes on the server and offers the latest value', async () => {
    let value = '{"a":1}';
    await mount(() => detail({ stringVal: value }));
    fireEvent.click(screen.getByRole('radio', { name: 'JSON' }));
    value = '{"a":2}';
    act(() => useAppStore.getState().bumpChanges(KEY));
    await settle();
    expect(screen.getByText('Unsaved changes (key updated on server)')).toBeTruthy();
    fireEvent.click(screen.getByText('Load latest'));
    expect(screen.getByText('Edit value and press Ctrl+S to save (preserves TTL)')).toBeTruthy();
  });

  it.each([
    ['0', null],
    ['90', ['EXPIRE', 'k', '90']],
    ['-1', ['PERSIST', 'k']],
    ['', ['PERSIST', 'k']],
  ])('expiry text %j', async (text, command) => {
    const { sent } = await mount(() => detail({ type: 'hash', hash: [{ key: 'f', value: 'v' }], length: 1, ttlMs: 30_000 }));
    fireEvent.click(screen.getByTitle('Click to edit TTL'));
    const field = screen.getByLabelText('TTL seconds') as HTMLInputElement;
    expect(field.value).toBe('30');
    fireEvent.change(field, { target: { value: text } });
    fireEvent.click(screen.getByRole('button', { name: 'Set' }));
    await settle();
    if (command) {
      expect(sent).toEqual([[command]]);
    } else {
      expect(sent).toEqual([]);
      expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Invalid TTL', detail: 'Enter a positive number of seconds, or leave blank for no expiry.' });
    }
  });

  it('shows a deleted key as not found', async () => {
    await mount(() => detail({ type: 'none', ttlMs: -2 }));
    expect(screen.getByText('Key not found')).toBeTruthy();
    expect(screen.queryByTitle('Click to edit TTL')).toBeNull();
  });
});
