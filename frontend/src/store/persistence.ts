import { WORKSPACE_STATE_KEY } from '@/lib/constants';
import { writeStorage } from '@/lib/storage';
import type { useAppStore } from './appStore';
import { serializeWorkspace } from './persist';

export const SAVE_DELAY_MS = 350;

// Saves the workspace and tabs of the main window shortly after they change.
export function startWorkspaceSaving(store: typeof useAppStore): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const unsubscribe = store.subscribe((s, prev) => {
    if (!s.booted || s.restoring) return;
    // A reconnect that failed leaves the saved workspace as it was; one that worked saves.
    const restored = prev.restoring !== null && !!s.sessions[prev.restoring];
    if (
      !restored &&
      s.tabs === prev.tabs &&
      s.workspace === prev.workspace &&
      s.activeTabId === prev.activeTabId &&
      s.sidebarOpen === prev.sidebarOpen &&
      s.lastTab === prev.lastTab
    ) {
      return;
    }
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      if (store.getState().restoring) return;
      writeStorage(WORKSPACE_STATE_KEY, serializeWorkspace(store.getState()));
    }, SAVE_DELAY_MS);
  });
  return () => {
    if (timer) clearTimeout(timer);
    unsubscribe();
  };
}
