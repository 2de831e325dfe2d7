import { connectionsTab, servicesTab } from '@/lib/constants';
import { workspaceOfTab } from '@/lib/workspace';
import { navigation, splitShown, tabsOf } from './navigation';
import { plural, type Slice } from './slice';
import type { AppActions, AppState, Pane } from './types';

// The open tabs of every workspace, which one is active, and the commands each tab
// lends the menus and shortcuts.
type TabState = Pick<AppState, 'tabs' | 'activeTabId' | 'commands'>;

type TabActions = Pick<
  AppActions,
  'updateTab' | 'activateTab' | 'cycleTab' | 'closeTab' | 'closeTabs' | 'registerCommands' | 'unregisterCommands'
>;

export const tabState = (): TabState => ({ tabs: [servicesTab], activeTabId: 'services', commands: {} });

export const tabSlice: Slice<TabState & TabActions> = (set, get) => {
  const { showTab, askDiscard } = navigation(set, get);
  return {
    ...tabState(),

    updateTab: (id, fields) => set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...fields } : t)) })),

    activateTab: (id) => {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab) return;
      const ws = workspaceOfTab(tab);
      if (ws === s.workspace && splitShown(s)) {
        if (id === s.splitTabId) return set({ focusedPane: 'secondary' });
        if (id === s.activeTabId) return set({ focusedPane: 'primary' });
        if (s.focusedPane === 'secondary') return set({ splitTabId: id });
      }
      showTab(id, ws);
    },

    cycleTab: (dir) => {
      const s = get();
      const own = tabsOf(s.tabs, s.workspace);
      if (own.length < 2) return;
      const currentId = splitShown(s) && s.focusedPane === 'secondary' ? s.splitTabId : s.activeTabId;
      const at = own.findIndex((t) => t.id === currentId);
      const next = own[(((at < 0 ? 0 : at) + dir) % own.length + own.length) % own.length];
      get().activateTab(next.id);
    },

    closeTab: async (id) => {
      if (id === servicesTab.id || id === connectionsTab.id) return;
      const tab = get().tabs.find((t) => t.id === id);
      if (!tab) return;
      const ask = askDiscard([id], 'Discard pending changes?', 'Discard', (_, n) => `This tab has ${n} uncommitted change${plural(n)}.`);
      if (ask && !(await ask)) return;
      set((s) => {
        const ws = workspaceOfTab(tab);
        const ownBefore = tabsOf(s.tabs, ws);
        const position = ownBefore.findIndex((t) => t.id === id);
        if (position < 0) return {};
        const tabs = s.tabs.filter((t) => t.id !== id);
        const lastTab = Object.fromEntries(Object.entries(s.lastTab).filter(([, v]) => v !== id));
        const shown = splitShown(s) && ws === s.workspace;
        if (s.splitTabId === id) return { tabs, lastTab, splitTabId: null, focusedPane: 'primary' as Pane };
        if (s.activeTabId !== id) return { tabs, lastTab };
        if (shown) {
          return { tabs, lastTab, activeTabId: s.splitTabId!, splitTabId: null, focusedPane: 'primary' as Pane };
        }
        const own = tabsOf(tabs, ws);
        const next = own[position] ?? own[own.length - 1];
        if (!next) return { tabs, lastTab, activeTabId: '' };
        return { tabs, lastTab: { ...lastTab, [ws]: next.id }, activeTabId: next.id };
      });
    },

    closeTabs: async (ids) => {
      const s0 = get();
      const closing = ids.filter(
        (id) => id !== servicesTab.id && id !== connectionsTab.id && s0.tabs.some((t) => t.id === id),
      );
      if (closing.length === 0) return;
      const ask = askDiscard(closing, 'Discard pending changes?', 'Discard & Close', (tabs, n) =>
        tabs === 1 ? `1 tab has ${n} uncommitted change${plural(n)}.` : `${tabs} tabs have ${n} uncommitted changes in total.`,
      );
      if (ask && !(await ask)) return;
      set((s) => {
        const gone = new Set(closing);
        const tabs = s.tabs.filter((t) => !gone.has(t.id));
        const lastTab = Object.fromEntries(Object.entries(s.lastTab).filter(([, v]) => !gone.has(v)));
        let activeTabId = s.activeTabId;
        let splitTabId = s.splitTabId && gone.has(s.splitTabId) ? null : s.splitTabId;
        if (gone.has(s.activeTabId)) {
          const active = s.tabs.find((t) => t.id === s.activeTabId)!;
          const own = tabsOf(tabs, workspaceOfTab(active));
          activeTabId = own.length ? own[own.length - 1].id : '';
          if (activeTabId) lastTab[workspaceOfTab(active)] = activeTabId;
        }
        if (splitTabId === activeTabId) splitTabId = null;
        return { tabs, lastTab, activeTabId, splitTabId, focusedPane: splitTabId ? s.focusedPane : ('primary' as Pane) };
      });
    },

    registerCommands: (tabId, commands) => set((s) => ({ commands: { ...s.commands, [tabId]: commands } })),

    unregisterCommands: (tabId) =>
      set((s) => {
        if (!(tabId in s.commands)) return {};
        const { [tabId]: _, ...commands } = s.commands;
        return { commands };
      }),
  };
};
