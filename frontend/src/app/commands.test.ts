import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/bridge';
import { initialState, useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { commandForKey, dispatchCommand, handleKeyDown, handleMenuAction, lastKeyboardCommand } from './commands';
import { clampSidebar, splitPercent, storedSidebarWidth } from './layout';

const store = () => useAppStore.getState();
const key = (k: string, mods: Partial<Record<'meta' | 'ctrl' | 'alt' | 'shift', boolean>> = {}) => ({
  key: k,
  metaKey: !!mods.meta,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
});

describe('commandForKey', () => {
  it.each([
    // macOS: ⌘ is Meta
    [key('k', { meta: true }), true, 'palette'],
    [key('T', { meta: true }), true, 'new-tab'],
    [key('Tab', { ctrl: true }), true, 'next-tab'],
    [key('Tab', { ctrl: true, shift: true }), true, 'prev-tab'],
    [key('}', { meta: true, shift: true }), true, 'next-tab'],
    [key('[', { meta: true, shift: true }), true, 'prev-tab'],
    [key('Enter', { meta: true, shift: true }), true, 'run-all'],
    [key('Enter', { meta: true }), true, 'run'],
    [key('\\', { meta: true }), true, 'toggle-split'],
    [key('.', { meta: true }), true, 'cancel'],
    [key('4', { meta: true }), true, 'workspace-1'],
    [key('9', { meta: true }), true, 'workspace-6'],
    [key('1', { meta: true }), true, 'services'],
    [key('x', { meta: true, shift: true }), true, undefined],
    [key('i', { meta: true, alt: true }), true, undefined],
    [key('k', { ctrl: true }), true, undefined],
    [key('k', { meta: true, ctrl: true }), true, undefined],
    // Linux: ⌘ is Ctrl
    [key('k', { ctrl: true }), false, 'palette'],
    [key('w', { ctrl: true }), false, 'close-tab'],
    [key('Tab', { ctrl: true }), false, 'next-tab'],
    [key('Tab', { ctrl: true, shift: true }), false, 'prev-tab'],
    [key('F', { ctrl: true, shift: true }), false, 'find-in-db'],
    [key('L', { ctrl: true, shift: true }), false, 'new-service'],
    [key('3', { ctrl: true }), false, 'workspace-0'],
    [key('k', { meta: true }), false, undefined],
    [key('i', { ctrl: true, alt: true }), false, undefined],
    [key('k'), false, undefined],
  ])('%o (mac %s) → %s', (ev, mac, want) => expect(commandForKey(ev, mac)).toBe(want));
});

function seed(tabs: WorkspaceTab[], extra: Record<string, unknown> = {}) {
  useAppStore.setState({ ...initialState(), tabs: [{ id: 'services', kind: 'services' }, ...tabs], ...extra });
}

const q = (id: string): WorkspaceTab => ({ id, kind: 'query', sessionKey: 'conn:x', database: 'db', title: id, sql: '' });

beforeEach(() => {
  lastKeyboardCommand.action = '';
  lastKeyboardCommand.at = 0;
  useAppStore.setState(initialState());
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('dispatchCommand', () => {
  it('runs the focused pane’s tab commands', () => {
    const runA = vi.fn();
    const runB = vi.fn();
    seed([q('a'), q('b')], { workspace: 'conn:x', activeTabId: 'a', splitTabId: 'b', focusedPane: 'secondary' });
    store().registerCommands('a', { run: runA });
    store().registerCommands('b', { run: runB, refresh: vi.fn() });
    dispatchCommand('run');
    expect(runB).toHaveBeenCalledTimes(1);
    expect(runA).not.toHaveBeenCalled();
    store().focusPane('primary');
    dispatchCommand('run-all');
    expect(runA).toHaveBeenCalledTimes(1);
  });

  it('close-tab closes the palette, then the history panel, then the tab', async () => {
    seed([q('a'), q('b')], { workspace: 'conn:x', activeTabId: 'a', paletteOpen: true, historyOpen: true });
    dispatchCommand('close-tab');
    expect(store()).toMatchObject({ paletteOpen: false, historyOpen: true });
    dispatchCommand('close-tab');
    expect(store().historyOpen).toBe(false);
    expect(store().tabs).toHaveLength(3);
    dispatchCommand('close-tab');
    await Promise.resolve();
    expect(store().tabs.map((t) => t.id)).toEqual(['services', 'b']);
  });

  it('workspace-n switches by rail position and ignores positions past the end', () => {
    const info = (k: string) => ({ info: { key: k, name: k, env: 'local', kind: 'postgres', database: 'db', databases: [], source: 'saved' as const, sourceId: k, serverVersion: '' }, database: 'db', databases: [], tables: [], favorites: [], tablesLoading: false });
    seed([q('a')], {
      connections: [{ id: 'x' }, { id: 'y' }],
      sessions: { 'conn:x': info('conn:x'), 'conn:y': info('conn:y') },
    });
    dispatchCommand('workspace-1');
    expect(store().workspace).toBe('conn:y');
    dispatchCommand('workspace-0');
    expect(store().workspace).toBe('conn:x');
    expect(store().activeTabId).toBe('a');
    dispatchCommand('workspace-5');
    expect(store().workspace).toBe('conn:x');
  });

  it('tool dialogs need a SQL session', () => {
    seed([]);
    dispatchCommand('find-in-db');
    expect(store().modal).toBeNull();
    expect(store().toasts[0].title).toBe('Connect to a SQL database first');
  });

  it('toggle-inspector sends a cancellable synthetic key press', () => {
    const seen: KeyboardEvent[] = [];
    const listener = (e: KeyboardEvent) => seen.push(e);
    window.addEventListener('keydown', listener);
    dispatchCommand('toggle-inspector');
    window.removeEventListener('keydown', listener);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ key: 'i', altKey: true, cancelable: true });
    expect(commandForKey(seen[0])).toBeUndefined();
  });
});

describe('keyboard and menu', () => {
  const press = (k: string, mods: Parameters<typeof key>[1] = {}) => {
    const e = new KeyboardEvent('keydown', { ...key(k, mods), cancelable: true });
    handleKeyDown(e);
    return e;
  };

  it('a key command and the menu’s echo of it make one command', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    seed([]);
    press('b', { ctrl: true });
    expect(store().sidebarOpen).toBe(false);
    handleMenuAction('toggle-sidebar');
    expect(store().sidebarOpen).toBe(false);
    handleMenuAction('palette');
    expect(store().paletteOpen).toBe(true);
  });

  it('the menu echo window is 300 ms', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    seed([]);
    lastKeyboardCommand.action = 'toggle-sidebar';
    lastKeyboardCommand.at = performance.now() - 301;
    handleMenuAction('toggle-sidebar');
    expect(store().sidebarOpen).toBe(false);
  });

  it('an unfocused window ignores menu commands', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    seed([]);
    handleMenuAction('toggle-sidebar');
    expect(store().sidebarOpen).toBe(true);
  });

  it('with a confirmation open neither keys nor the menu close a tab', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    seed([q('a')], { workspace: 'conn:x', activeTabId: 'a' });
    void store().confirm({ title: 't', message: 'm' });
    const e = press('w', { ctrl: true });
    handleMenuAction('close-tab');
    expect(store().tabs).toHaveLength(2);
    expect(e.defaultPrevented).toBe(true);
    store().confirmState!.resolve(false);
  });

  it('ignores events already handled and text composition', () => {
    seed([]);
    const handled = new KeyboardEvent('keydown', { ...key('b', { ctrl: true, meta: true }), cancelable: true });
    handled.preventDefault();
    handleKeyDown(handled);
    const composing = new KeyboardEvent('keydown', { ...key('b', { ctrl: true }), isComposing: true });
    handleKeyDown(composing);
    expect(store().sidebarOpen).toBe(true);
  });
});

describe('layout', () => {
  it.each([
    ['500', 252],
    ['179', 252],
    ['300', 300],
    [null, 252],
    ['abc', 252],
  ])('stored sidebar width %j gives %d', (raw, want) => expect(storedSidebarWidth(raw)).toBe(want));
  it('clamps the sidebar and the split', () => {
    expect(clampSidebar(100)).toBe(180);
    expect(clampSidebar(999)).toBe(420);
    expect(clampSidebar(250.6)).toBe(251);
    expect(splitPercent(100, 0, 1000)).toBe(25);
    expect(splitPercent(900, 0, 1000)).toBe(75);
    expect(splitPercent(433.3, 0, 1000)).toBe(43.3);
  });
});
