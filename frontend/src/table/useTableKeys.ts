import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { readStorage, writeStorage } from '@/lib/storage';
import { useAppStore } from '@/store/appStore';

export const INSPECTOR_OPEN_KEY = 'brume.inspectorOpen';

// Whether the row inspector is open; remembered across tabs and launches.
export function useInspectorOpen() {
  const [open, setOpen] = useState(() => readStorage(INSPECTOR_OPEN_KEY) !== 'false');
  const toggle = useCallback(() => {
    setOpen((was) => {
      writeStorage(INSPECTOR_OPEN_KEY, String(!was));
      return !was;
    });
  }, []);
  const close = useCallback(() => {
    setOpen(false);
    writeStorage(INSPECTOR_OPEN_KEY, 'false');
  }, []);
  return { open, toggle, close };
}

interface TableCommands {
  commit: () => Promise<void>;
  refresh: () => Promise<void>;
  pending: RefObject<number>;
}

// The tab's commands (commit, run, refresh, its pending changes) for the app's menus and keys.
export function useTableCommands(tabId: string, { commit, refresh, pending }: TableCommands) {
  const commands = useRef({ commit, refresh });
  commands.current = { commit, refresh };
  useEffect(() => {
    const store = useAppStore.getState();
    store.registerCommands(tabId, {
      commit: () => void commands.current.commit(),
      run: () => void commands.current.refresh(),
      refresh: () => void commands.current.refresh(),
      pendingChanges: () => pending.current,
    });
    return () => useAppStore.getState().unregisterCommands(tabId);
  }, [tabId, pending]);
}

// The data view's own keys while its tab is shown: Ctrl+F goes to the WHERE box, Ctrl+Alt+I
// shows or hides the inspector.
export function useTableShortcuts(on: boolean, whereRef: RefObject<HTMLInputElement | null>, toggleInspector: () => void) {
  useEffect(() => {
    if (!on) return;
    const onKey = (e: KeyboardEvent) => {
      const mod = e.metaKey || e.ctrlKey;
      if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        whereRef.current?.focus();
        whereRef.current?.select();
      } else if (mod && e.altKey && (e.key.toLowerCase() === 'i' || e.code === 'KeyI')) {
        e.preventDefault();
        toggleInspector();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [on, whereRef, toggleInspector]);
}
