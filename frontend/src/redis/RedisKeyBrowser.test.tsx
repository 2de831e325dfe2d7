import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { RedisKeySummary } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { preview } from '@/writes/testPreviews';
import { RedisKeyBrowser } from './RedisKeyBrowser';

const KEY = 'conn:r1';
const k = (key: string, type = 'string', ttlMs = -1): RedisKeySummary => ({ key, type, ttlMs });
const session = { info: { key: KEY, kind: 'redis', env: 'local', name: 'cache' }, database: '0', databases: ['0'] } as unknown as SessionEntry;
const NEEDS = 'brume:needs-preview This connection is locked: review changes before they\'re applied';

beforeEach(() => {
  useAppStore.setState({ ...initialState(), sessions: { [KEY]: session } });
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 300 });
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(cleanup);

async function mount() {
  let menu: { label: string; onSelect?: () => void }[] = [];
  render(<RedisKeyBrowser sessionKey={KEY} openMenu={(_e, items) => (menu = items.filter((i) => i !== 'separator') as typeof menu)} />);
  for (let i = 0; i < 4; i++) await act(flush);
  return () => menu;
}

const rows = () => screen.queryAllByRole('treeitem').map((r) => r.textContent);

describe('RedisKeyBrowser', () => {
  it('scans by pattern, shows the tree and merges further pages by key', async () => {
    const backend = fakeBackend({
      'ClientService.ScanRedisKeys': (_k: string, _db: string, pattern: string, cursor: number) =>
        cursor === 0
          ? { keys: pattern === 'user:*' ? [k('user:1:name'), k('user:1:mail', 'string', 45_000)] : [k('a')], cursor: 7, total: 1250 }
          : { keys: [k('user:1:mail', 'hash'), k('user:2:name')], cursor: 0, total: 1250 },
    });
    await mount();
    expect(rows()).toEqual(['STRa']);
    const field = screen.getByLabelText('Key pattern');
    fireEvent.change(field, { target: { value: '  user:*  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    for (let i = 0; i < 4; i++) await act(flush);
    expect(backend.calls.at(-1)).toEqual({ name: 'ClientService.ScanRedisKeys', args: [KEY, '0', 'user:*', 0, 200] });
    expect(rows()).toEqual(['user2']);
    fireEvent.click(screen.getByText('user'));
    fireEvent.click(screen.getByText('1'));
    expect(rows()).toEqual(['user2', '12', 'STRmail45s', 'STRname']);
    fireEvent.click(screen.getByText('Load more keys…'));
    for (let i = 0; i < 4; i++) await act(flush);
    expect(rows()).toEqual(['user3', '12', 'HASHmail', 'STRname', '21']);
    expect(screen.getByText(/of 1,250 keys/).textContent).toBe('3 of 1,250 keys');
    expect(screen.queryByText('Load more keys…')).toBeNull();
    fireEvent.keyDown(field, { key: 'Escape' });
    for (let i = 0; i < 4; i++) await act(flush);
    expect((field as HTMLInputElement).value).toBe('*');
    expect(rows()).toEqual(['STRa']);
  });

  it('deletes through the review on a locked connection; a dismissed review changes nothing', async () => {
    const backend = fakeBackend({
      'ClientService.ScanRedisKeys': () => ({ keys: [k('a'), k('b')], cursor: 0, total: 2 }),
      'ClientService.RunRedisCommands': () => {
        throw new Error(NEEDS);
      },
      'ClientService.PreviewRedisWrite': () => preview({ protection: 'locked', kind: 'redis' }),
    });
    const menu = await mount();
    fireEvent.contextMenu(screen.getByText('a'));
    menu().find((i) => i.label === 'Delete Key')!.onSelect!();
    for (let i = 0; i < 4; i++) await act(flush);
    expect(backend.calls.find((c) => c.name === 'ClientService.PreviewRedisWrite')?.args).toEqual([KEY, '0', { script: '', commands: [['DEL', 'a']] }]);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    for (let i = 0; i < 4; i++) await act(flush);
    expect(rows()).toEqual(['STRa', 'STRb']);
    expect(useAppStore.getState().toasts).toEqual([]);
  });
});
