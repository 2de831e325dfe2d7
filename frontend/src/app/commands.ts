import * as EngineService from '@/api/gen/EngineService';
import { isFixedWorkspace } from '@/lib/constants';
import { engineFamily } from '@/lib/engines';
import { isMac } from '@/lib/keys';
import { setTheme } from '@/lib/theme';
import { railWorkspaces } from '@/lib/workspace';
import { splitShown, useAppStore } from '@/store/appStore';
import type { TabCommands, WorkspaceTab } from '@/store/types';
import { isModalOpen } from '@/ui/ModalFrame';
import { runUpdateCheck } from './updateCheck';

// The last command produced from the keyboard, to drop the menu's echo of it.
export const lastKeyboardCommand = { action: '', at: 0 };

export const MENU_ECHO_MS = 300;

function targetTab(): WorkspaceTab | undefined {
  const s = useAppStore.getState();
  const id = s.focusedPane === 'secondary' && splitShown(s) ? s.splitTabId : s.activeTabId;
  return s.tabs.find((t) => t.id === id);
}

function tabCommand(name: keyof TabCommands): (() => void) | undefined {
  const tab = targetTab();
  const fn = tab ? useAppStore.getState().commands[tab.id]?.[name] : undefined;
  return typeof fn === 'function' ? (fn as () => void) : undefined;
}

// The session key that tools act on: the active session on the fixed workspaces.
function toolKey(): string | null {
  const s = useAppStore.getState();
  return isFixedWorkspace(s.workspace) ? s.activeSessionKey : s.workspace;
}

function sqlDialog(id: string): void {
  const s = useAppStore.getState();
  const key = toolKey();
  const sess = key ? s.sessions[key] : undefined;
  if (!key || !sess || engineFamily(sess.info.kind) !== 'sql') {
    s.toast('info', 'Connect to a SQL database first');
    return;
  }
  const database = sess.database;
  if (id === 'new-table') s.set({ modal: { type: 'new-table', sessionKey: key, database, dialect: sess.info.kind }, paletteOpen: false });
  else if (id === 'find-in-db') s.set({ modal: { type: 'find-in-db', sessionKey: key, database }, paletteOpen: false });
  else s.set({ modal: { type: 'dump-restore', sessionKey: key, database, mode: id === 'dump-db' ? 'dump' : 'restore' }, paletteOpen: false });
}

export function dispatchCommand(id: string): void {
  const s = useAppStore.getState();
  const closePalette = () => s.set({ paletteOpen: false });
  switch (id) {
    case 'palette':
      return s.set({ paletteOpen: !s.paletteOpen });
    case 'new-window':
      closePalette();
      EngineService.NewWindow('').catch(() => {});
      return;
    case 'new-tab':
      closePalette();
      return useAppStore.getState().openQuery(isFixedWorkspace(s.workspace) ? s.activeSessionKey : s.workspace);
    case 'close-tab': {
      if (s.paletteOpen) return closePalette();
      if (s.historyOpen) return s.set({ historyOpen: false });
      const tab = targetTab();
      if (tab) void s.closeTab(tab.id);
      return;
    }
    case 'commit':
    case 'run':
    case 'cancel':
      return tabCommand(id)?.();
    case 'run-all':
      return (tabCommand('runAll') ?? tabCommand('run'))?.();
    case 'refresh': {
      const fn = tabCommand('refresh');
      if (fn) return fn();
      if (s.workspace === 'home') return void s.refreshInstances();
      if (s.workspace === 'connections') {
        void s.refreshConnections();
        void s.refreshFolders();
        return;
      }
      if (s.sessions[s.workspace]) void s.refreshSession(s.workspace);
      return;
    }
    case 'toggle-sidebar':
      return s.set({ sidebarOpen: !s.sidebarOpen });
    case 'toggle-split':
      return s.toggleSplit();
    case 'toggle-inspector':
      window.dispatchEvent(
        new KeyboardEvent('keydown', {
          key: 'i',
          code: 'KeyI',
          altKey: true,
          metaKey: isMac,
          ctrlKey: !isMac,
          bubbles: true,
          cancelable: true,
        }),
      );
      return;
    case 'console':
      return s.set(s.consoleOpen ? { consoleOpen: false, paletteOpen: false } : { consoleOpen: true, sqlLogUnreadErrors: 0, paletteOpen: false });
    case 'history':
      return s.set({ historyOpen: !s.historyOpen, paletteOpen: false });
    case 'services':
      closePalette();
      return s.switchWorkspace('home');
    case 'connections':
      closePalette();
      return s.switchWorkspace('connections');
    case 'new-connection':
      return s.set({ modal: { type: 'connection' }, paletteOpen: false });
    case 'import-url':
      return s.set({ modal: { type: 'import-url' }, paletteOpen: false });
    case 'import-app':
      return s.set({ modal: { type: 'import-app' }, paletteOpen: false });
    case 'new-service':
      return s.set({ modal: { type: 'new-service' }, paletteOpen: false });
    case 'backup-export':
    case 'backup-import':
      return s.set({ modal: { type: 'backup-connections', mode: id === 'backup-export' ? 'export' : 'import' }, paletteOpen: false });
    case 'new-table':
    case 'find-in-db':
    case 'dump-db':
    case 'restore-db':
      return sqlDialog(id);
    case 'er-diagram':
      closePalette();
      return s.openDiagram();
    case 'schema-diff':
      closePalette();
      return s.openDiff();
    case 'users':
      closePalette();
      return s.openUsers();
    case 'processes':
      closePalette();
      return s.openProcesses();
    case 'objects':
      closePalette();
      return s.openObjects();
    case 'changes':
      closePalette();
      return s.openChanges();
    case 'theme-system':
      return setTheme('system');
    case 'theme-dark':
      return setTheme('dark');
    case 'theme-light':
      return setTheme('light');
    case 'check-updates':
      return void runUpdateCheck();
    case 'next-tab':
      return s.cycleTab(1);
    case 'prev-tab':
      return s.cycleTab(-1);
  }
  const m = /^workspace-(\d+)$/.exec(id);
  if (m) {
    const key = railWorkspaces(s)[Number(m[1])];
    if (key) s.switchWorkspace(key);
  }
}

interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const shiftCommands: Record<string, string> = {
  ']': 'next-tab',
  '}': 'next-tab',
  '[': 'prev-tab',
  '{': 'prev-tab',
  enter: 'run-all',
  n: 'new-connection',
  u: 'import-url',
  i: 'import-app',
  l: 'new-service',
  f: 'find-in-db',
};

const plainCommands: Record<string, string> = {
  k: 'palette',
  n: 'new-window',
  t: 'new-tab',
  w: 'close-tab',
  s: 'commit',
  enter: 'run',
  r: 'refresh',
  '.': 'cancel',
  b: 'toggle-sidebar',
  '\\': 'toggle-split',
  j: 'console',
  y: 'history',
  '1': 'services',
  '2': 'connections',
};

// On macOS the command key is ⌘; elsewhere it is Ctrl, and then Ctrl+Tab, which macOS
// writes as Control+Tab, keeps its meaning of next tab.
export function commandForKey(e: KeyLike, mac = isMac): string | undefined {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key.toLowerCase();
  const cmd = mac ? e.metaKey && !e.ctrlKey && !e.altKey : e.ctrlKey && !e.metaKey && !e.altKey;
  if (key === 'tab' && e.ctrlKey && !e.altKey && (mac ? !e.metaKey : !e.metaKey)) {
    return e.shiftKey ? 'prev-tab' : 'next-tab';
  }
  if (!cmd) return undefined;
  if (e.shiftKey) return shiftCommands[key];
  if (plainCommands[key]) return plainCommands[key];
  if (key >= '3' && key <= '9' && key.length === 1) return `workspace-${Number(key) - 3}`;
  return undefined;
}

export function dialogOpen(): boolean {
  const s = useAppStore.getState();
  return !!(s.modal || s.confirmState || s.hostKeyPrompt || s.passwordPrompt) || isModalOpen();
}

export function handleKeyDown(e: KeyboardEvent): void {
  if (e.defaultPrevented || e.isComposing || e.keyCode === 229) return;
  const id = commandForKey(e);
  if (!id) return;
  e.preventDefault();
  lastKeyboardCommand.action = id;
  lastKeyboardCommand.at = performance.now();
  if (dialogOpen()) return;
  dispatchCommand(id);
}

export function handleMenuAction(id: unknown): void {
  if (typeof id !== 'string') return;
  if (typeof document !== 'undefined' && !document.hasFocus()) return;
  if (lastKeyboardCommand.action === id && performance.now() - lastKeyboardCommand.at < MENU_ECHO_MS) return;
  if (dialogOpen()) return;
  dispatchCommand(id);
}
