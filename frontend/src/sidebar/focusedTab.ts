import { splitShown } from '@/store/appStore';
import type { AppState, WorkspaceTab } from '@/store/types';

// The table tab shown by the focused pane, when it belongs to this session.
export function focusedTableTab(s: AppState, sessionKey: string): WorkspaceTab | undefined {
  const id = s.focusedPane === 'secondary' && splitShown(s) ? s.splitTabId : s.activeTabId;
  const tab = s.tabs.find((t) => t.id === id);
  return tab && tab.kind === 'table' && tab.sessionKey === sessionKey ? tab : undefined;
}
