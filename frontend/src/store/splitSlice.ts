import { isFixedWorkspace } from '@/lib/constants';
import { newTabId } from '@/lib/ids';
import { navigation, splitShown, tabsOf } from './navigation';
import type { Slice } from './slice';
import type { AppActions, AppState, WorkspaceTab } from './types';

// A second tab of the workspace shown beside the active one, and which pane has focus.
type SplitState = Pick<AppState, 'splitTabId' | 'focusedPane'>;

type SplitActions = Pick<AppActions, 'toggleSplit' | 'closeSplit' | 'swapSplitPanes' | 'focusPane'>;

export const splitState = (): SplitState => ({ splitTabId: null, focusedPane: 'primary' });

export const splitSlice: Slice<SplitState & SplitActions> = (set, get) => {
  const { showTab, queryTitle } = navigation(set, get);
  return {
    ...splitState(),

    toggleSplit: (tabId) => {
      const s = get();
      const ws = s.workspace;
      if (isFixedWorkspace(ws)) {
        get().toast('info', 'Open a connection workspace to use Split Pane');
        return;
      }
      const own = tabsOf(s.tabs, ws);
      const shown = splitShown(s);
      const newQueryAsSplit = () => {
        const sess = s.sessions[ws];
        const tab: WorkspaceTab = {
          id: newTabId(),
          kind: 'query',
          sessionKey: ws,
          database: sess?.database ?? '',
          title: queryTitle(ws, sess?.info.kind ?? ''),
          sql: '',
        };
        if (!own.some((t) => t.id === s.activeTabId)) {
          // Nothing to split against: the new tab becomes the active one.
          set((st) => ({ tabs: [...st.tabs, tab] }));
          showTab(tab.id, ws);
          return;
        }
        set((st) => ({ tabs: [...st.tabs, tab], splitTabId: tab.id, focusedPane: 'secondary' }));
      };
      if (tabId !== undefined) {
        if (!own.some((t) => t.id === tabId)) return;
        if (shown && tabId === s.splitTabId) return get().closeSplit();
        if (tabId === s.activeTabId) {
          const other = own.find((t) => t.id !== tabId);
          if (other) set({ activeTabId: other.id, splitTabId: tabId, focusedPane: 'secondary' });
          else newQueryAsSplit();
          return;
        }
        set({ splitTabId: tabId, focusedPane: 'secondary' });
        return;
      }
      if (shown) return get().closeSplit();
      const others = own.filter((t) => t.id !== s.activeTabId);
      const pick = others[others.length - 1];
      if (!pick) newQueryAsSplit();
      else if (own.some((t) => t.id === s.activeTabId)) set({ splitTabId: pick.id, focusedPane: 'secondary' });
      else showTab(pick.id, ws);
    },

    closeSplit: () => set({ splitTabId: null, focusedPane: 'primary' }),

    swapSplitPanes: () =>
      set((s) => {
        if (!splitShown(s)) return {};
        return {
          activeTabId: s.splitTabId!,
          splitTabId: s.activeTabId,
          focusedPane: s.focusedPane === 'primary' ? 'secondary' : 'primary',
        };
      }),

    focusPane: (pane) =>
      set((s) => ({ focusedPane: pane === 'secondary' && !splitShown(s) ? 'primary' : pane })),
  };
};
