import { isFixedWorkspace } from '@/lib/constants';
import { workspaceOfTab } from '@/lib/workspace';
import type { AppState, AppStore, Pane, WorkspaceTab } from './types';

// A split is shown only in a session workspace, with a split tab of that workspace
// that is not the active tab.
export function splitShown(s: Pick<AppState, 'workspace' | 'tabs' | 'splitTabId' | 'activeTabId'>): boolean {
  if (!s.splitTabId || isFixedWorkspace(s.workspace) || s.splitTabId === s.activeTabId) return false;
  const tab = s.tabs.find((t) => t.id === s.splitTabId);
  return !!tab && workspaceOfTab(tab) === s.workspace;
}

export function tabsOf(tabs: WorkspaceTab[], workspace: string): WorkspaceTab[] {
  return tabs.filter((t) => workspaceOfTab(t) === workspace);
}

type SetState = (fn: (s: AppStore) => Partial<AppStore>) => void;

// Tab and workspace moves that several slices' actions share.
export function navigation(set: SetState, get: () => AppStore) {
  const showTab = (id: string, ws: string) => {
    set((s) => {
      const lastTab = { ...s.lastTab };
      const changing = ws !== s.workspace;
      if (changing && s.activeTabId) {
        const prev = s.tabs.find((t) => t.id === s.activeTabId);
        if (prev && workspaceOfTab(prev) === s.workspace) lastTab[s.workspace] = s.activeTabId;
      }
      const closeSplit = changing || isFixedWorkspace(ws) || s.splitTabId === id;
      return {
        activeTabId: id,
        workspace: ws,
        lastTab,
        splitTabId: closeSplit ? null : s.splitTabId,
        focusedPane: 'primary' as Pane,
        activeSessionKey: isFixedWorkspace(ws) ? s.activeSessionKey : ws,
      };
    });
  };

  const focusWorkspace = (key: string) => {
    const s = get();
    if (s.workspace === key && s.tabs.some((t) => t.id === s.activeTabId)) return;
    const own = tabsOf(s.tabs, key);
    const remembered = s.lastTab[key];
    const tab = own.find((t) => t.id === remembered) ?? own[own.length - 1];
    showTab(tab ? tab.id : '', key);
  };

  const insertTab = (tab: WorkspaceTab) => {
    const ws = workspaceOfTab(tab);
    set((s) => {
      const at = s.tabs.findIndex((t) => t.id === s.activeTabId);
      const tabs = [...s.tabs];
      if (at >= 0 && s.workspace === ws && workspaceOfTab(tabs[at]) === ws) tabs.splice(at + 1, 0, tab);
      else tabs.push(tab);
      return { tabs };
    });
    showTab(tab.id, ws);
  };

  const enterWorkspace = (key: string) => {
    const s = get();
    const own = tabsOf(s.tabs, key);
    const tab = own.find((t) => t.id === s.lastTab[key]) ?? own.find((t) => t.kind === 'query');
    if (tab) get().activateTab(tab.id);
    else get().openQuery(key);
  };

  // Numbered by count, stepping past a number an open tab of the session already shows (after
  // an earlier tab closed, the count can land on a later tab's title).
  const queryTitle = (key: string, kind: string) => {
    const own = get().tabs.filter((t) => t.sessionKey === key);
    const taken = new Set(own.map((t) => t.title));
    const word = kind === 'redis' ? 'Console' : 'Query';
    let n = own.filter((t) => t.kind === 'query').length + 1;
    while (taken.has(`${word} ${n}`)) n++;
    return `${word} ${n}`;
  };

  const pendingOf = (id: string) => {
    try {
      return get().commands[id]?.pendingChanges?.() ?? 0;
    } catch {
      return 0;
    }
  };

  // The question asked before the uncommitted changes of these tabs are dropped, or null
  // when they have none (the caller then goes on at once, without waiting). message gets
  // the counts of tabs with changes and of changes.
  const askDiscard = (ids: string[], title: string, confirmLabel: string, message: (tabs: number, changes: number) => string) => {
    const counts = ids.map(pendingOf).filter((n) => n > 0);
    const n = counts.reduce((a, b) => a + b, 0);
    if (n === 0) return null;
    return get().confirm({ title, message: message(counts.length, n), confirmLabel, tone: 'danger' });
  };

  return { showTab, focusWorkspace, insertTab, enterWorkspace, queryTitle, askDiscard };
}
