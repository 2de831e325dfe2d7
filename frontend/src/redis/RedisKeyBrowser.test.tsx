import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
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
          ? pattern === 'user:*'
            ? { keys: [k('user:1:name'), k('user:1:mail', 'string', 45_000)], cursor: 7, total: 1250 }
            : { keys: [k('a')], cursor: 0, total: 1250 }
          : { keys: [k('user:1:mail', 'hash'), k('user:2:name')], cursor: 0, total: 1250 },
    });
    await mount();
    expect(rows()).toEqual(['STRa']);
    const field = screen.getByLabelText('Key pattern');
    fireEvent.change(field, { target: { value: '  user:*  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    for (let i = 0; i < 8; i++) await act(flush);
    // Two keys are no page: the scan goes on by itself from the cursor.
    expect(backend.calls.slice(-2).map((c) => c.args)).toEqual([
      [KEY, '0', 'user:*', 0, 200],
      [KEY, '0', 'user:*', 7, 200],
    ]);
    fireEvent.click(screen.getByText('user'));
    fireEvent.click(document.querySelector('[data-folder="user:1"]')!);
    expect(rows()).toEqual(['user3', '12', 'HASHmail', 'STRname', '21']);
    expect(screen.getByText(/of 1,250 keys/).textContent).toBe('3 of 1,250 keys');
    expect(screen.queryByText('Load more keys…')).toBeNull();
    fireEvent.keyDown(field, { key: 'Escape' });
    for (let i = 0; i < 4; i++) await act(flush);
    expect((field as HTMLInputElement).value).toBe('*');
    expect(rows()).toEqual(['STRa']);
  });

  it("a key's TTL badge counts down from when it was read", async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      fakeBackend({ 'ClientService.ScanRedisKeys': () => ({ keys: [k('session', 'string', 48_000), k('forever')], cursor: 0, total: 2 }) });
      await mount();
      expect(rows()).toEqual(['STRforever', 'STRsession48s']);
      act(() => vi.advanceTimersByTime(3_000));
      expect(rows()).toEqual(['STRforever', 'STRsession45s']);
      act(() => vi.advanceTimersByTime(50_000));
      expect(rows()).toEqual(['STRforever', 'STRsession<1s']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps searching past a call that found too little, with a progress line and Stop', async () => {
    // 50,011 keys, six of them big:*: every call walks a part of the key space.
    const found: Record<number, RedisKeySummary[]> = { 0: [], 4000: [k('big:1'), k('big:2')], 8000: [], 12000: [k('big:3')] };
    const backend = fakeBackend({
      'ClientService.ScanRedisKeys': (_k: string, _db: string, pattern: string, cursor: number) =>
        pattern === 'big:*' ? { keys: found[cursor] ?? [], cursor: cursor >= 12000 ? 0 : cursor + 4000, total: 50011 } : { keys: [], cursor: 0, total: 50011 },
    });
    await mount();
    const field = screen.getByLabelText('Key pattern');
    fireEvent.change(field, { target: { value: 'big:*' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    for (let i = 0; i < 12; i++) await act(flush);
    const cursors = backend.calls.filter((c) => c.args[2] === 'big:*').map((c) => c.args[3]);
    expect(cursors).toEqual([0, 4000, 8000, 12000]);
    fireEvent.click(screen.getByText('big'));
    expect(rows()).toEqual(['big3', 'STR1', 'STR2', 'STR3']);
    expect(screen.queryByText('No matching keys')).toBeNull();
    expect(screen.queryByText('Load more keys…')).toBeNull();
  });

  it('Stop ends the search where it is; it never says no keys match while the cursor is not 0', async () => {
    let release: (() => void) | null = null;
    fakeBackend({
      'ClientService.ScanRedisKeys': (_k: string, _db: string, pattern: string, cursor: number) => {
        if (pattern !== 'nope:*') return { keys: [k('a')], cursor: 0, total: 50011 };
        if (cursor === 0) return { keys: [], cursor: 4000, total: 50011 };
        return new Promise((resolve) => {
          release = () => resolve({ keys: [], cursor: cursor + 4000, total: 50011 });
        });
      },
    });
    await mount();
    const field = screen.getByLabelText('Key pattern');
    fireEvent.change(field, { target: { value: 'nope:*' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    for (let i = 0; i < 6; i++) await act(flush);
    expect(screen.getByRole('status').textContent).toMatch(/Searching 50,011 keys for “nope:\*”… 0 found/);
    expect(screen.queryByText('No matching keys')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    for (let i = 0; i < 4; i++) await act(flush);
    expect(release).not.toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.queryByText('No matching keys')).toBeNull();
    expect(screen.getByText(/stopped before the end of the database/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Search further…' })).toBeTruthy();
  });

  it('folder counts say they count only the loaded keys while more remain', async () => {
    fakeBackend({
      'ClientService.ScanRedisKeys': () => ({ keys: Array.from({ length: 200 }, (_, i) => k(`user:${i}`)), cursor: 99, total: 5000 }),
    });
    await mount();
    const folder = screen.getByText('user').parentElement!;
    expect(folder.textContent).toBe('user200+');
    expect(folder.querySelector('[title]')?.getAttribute('title')).toMatch(/loaded so far/);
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
