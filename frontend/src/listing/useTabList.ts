import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';

interface Options<T> {
  // Sees each new list.
  loaded?: (list: T[]) => void;
  // Loads whenever `fetch` changes (default); otherwise only when the tab calls `load`.
  auto?: boolean;
}

// A list a tool tab reads from the server: null until the first answer, the last error, and
// `load`, which the tab's Refresh (⌘R) runs too. Without `fetch` (no session) nothing loads.
export function useTabList<T>(tabId: string, fetch: (() => Promise<T[] | null>) | null, { loaded, auto = true }: Options<T> = {}) {
  const [list, setList] = useState<T[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const onLoaded = useRef(loaded);
  onLoaded.current = loaded;

  const load = useCallback(async () => {
    if (!fetch) return;
    setLoading(true);
    try {
      const next = (await fetch()) ?? [];
      setList(next);
      setError(null);
      onLoaded.current?.(next);
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setLoading(false);
    }
  }, [fetch]);

  useEffect(() => {
    if (auto) void load();
  }, [auto, load]);

  useEffect(() => {
    const store = useAppStore.getState;
    store().registerCommands(tabId, { refresh: () => void load() });
    return () => store().unregisterCommands(tabId);
  }, [tabId, load]);

  return { list, loading, error, load };
}
