import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { EditorView } from '@codemirror/view';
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
  const expected: unknown[] = [];
  const backend = fakeBackend({
    'ClientService.GetRedisKey': read,
    'ClientService.RunRedisCommands': (_k: string, _d: string, commands: string[][], expect: unknown) => {
      sent.push(commands);
      expected.push(expect);
      return { results: [], entryId: 1 };
    },
  });
  render(<RedisKeyTab tab={{ id: 't1', kind: 'table', sessionKey: KEY, database: '0', table: 'k' }} active />);
  await settle();
  return { sent, expected, backend };
}

const editorView = () => EditorView.findFromDOM(document.querySelector('.cm-editor') as HTMLElement)!;
const editorText = () => editorView().state.doc.toString();
const typeValue = (text: string) => {
  const view = editorView();
  act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } }));
};

describe('RedisKeyTab', () => {
  it('shows compact JSON text pretty in the JSON view without marking it unsaved; an edit saves compact, keeping the TTL', async () => {
    const { sent, expected } = await mount(() => detail({ stringVal: '{"a":1}', ttlMs: 60_000 }));
    expect(screen.getByRole('radio', { name: 'JSON' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText('Edit value and press Ctrl+S to save (preserves TTL)')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'JSON' }));
    expect(editorText()).toBe('{\n  "a": 1\n}');
    expect(screen.queryByText('Unsaved changes')).toBeNull();
    typeValue('{\n  "a": 2\n}');
    expect(screen.getByText('Unsaved changes')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Save/ }));
    await settle();
    expect(sent).toEqual([[['SET', 'k', '{"a":2}', 'KEEPTTL']]]);
    // Saved only while the key still holds the value as loaded.
    expect(expected).toEqual([[{ read: ['GET', 'k'], value: '{"a":1}' }]]);
    expect(useAppStore.getState().toasts.map((t) => t.title)).toContain('Saved string value');
  });

  it.each([
    [true, [[['SET', 'k', '{"a":']]]],
    [false, []],
  ])('text that is not JSON typed in the JSON view asks first; saving as text %j', async (accept, want) => {
    const { sent } = await mount(() => detail({ stringVal: '{"a":1}' }));
    typeValue('{"a":');
    fireEvent.click(screen.getByRole('button', { name: /^Save/ }));
    await settle();
    const asked = useAppStore.getState().confirmState;
    expect(asked?.title).toBe('This value is not valid JSON');
    expect(sent).toEqual([]);
    await act(async () => asked!.resolve(accept));
    await settle();
    expect(sent).toEqual(want);
  });

  it('keeps unsaved text when the key changes on the server and offers the latest value', async () => {
    let value = '{"a":1}';
    await mount(() => detail({ stringVal: value }));
    typeValue('{"a":3}');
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
