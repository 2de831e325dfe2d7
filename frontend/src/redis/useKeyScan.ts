import { useCallback, useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { RedisKeySummary } from '@/api/gen/types';
import { errorMessage, isCancelled } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { mergeKeys } from './redisModel';

const PAGE = 200;

// The keys of one database that match the applied pattern, scanned again after each change on
// the session. One call reads a bounded part of the key space; a pattern that matches little among
// many keys needs more of them. The scan goes on by itself until a page of keys is found or the
// server's cursor comes back to 0, and stop ends it where it is (more goes on from there).
export function useKeyScan(sessionKey: string, database: string, connected: boolean, applied: string) {
  const changes = useAppStore((s) => s.changesVersion[sessionKey] ?? 0);
  const [keys, setKeys] = useState<RedisKeySummary[]>([]);
  const [cursor, setCursor] = useState(0);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  // Found so far while a scan goes on by itself past its first call; null when none does.
  const [searching, setSearching] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const pending = useRef<{ cancel: () => void } | null>(null);
  useEffect(
    () => () => {
      live.current = false;
      pending.current?.cancel();
    },
    [],
  );

  const scanRun = useRef(0);
  // When each key's TTL was read, so its badge counts down from there.
  const readAt = useRef(new Map<string, number>());
  const scan = useCallback(
    async (pat: string, from: number, append: boolean) => {
      if (!connected) return;
      const run = ++scanRun.current;
      if (append) setLoadingMore(true);
      else setLoading(true);
      setError(null);
      setSearching(null);
      let next = from;
      let found = 0;
      let replace = !append;
      try {
        for (;;) {
          // A newer scan replaces the one still running.
          pending.current?.cancel();
          const call = ClientService.ScanRedisKeys(sessionKey, database, pat.trim() || '*', next, PAGE);
          pending.current = call;
          const page = await call;
          if (!live.current || scanRun.current !== run) return;
          const more = page.keys ?? [];
          const now = Date.now();
          for (const key of more) readAt.current.set(key.key, now);
          const fresh = replace;
          replace = false;
          setKeys((listed) => (fresh ? more : mergeKeys(listed, more)));
          found += more.length;
          next = page.cursor ?? 0;
          setCursor(next);
          setTotal(page.total ?? 0);
          if (next === 0 || found >= PAGE) return;
          setSearching(found);
        }
      } catch (err) {
        if (live.current && scanRun.current === run && !isCancelled(err)) setError(errorMessage(err));
      } finally {
        if (live.current && scanRun.current === run) {
          pending.current = null;
          setLoading(false);
          setLoadingMore(false);
          setSearching(null);
        }
      }
    },
    [sessionKey, database, connected],
  );
  const stop = () => {
    scanRun.current++;
    pending.current?.cancel();
    pending.current = null;
    setLoading(false);
    setLoadingMore(false);
    setSearching(null);
  };

  useEffect(() => {
    void scan(applied, 0, false);
  }, [scan, applied, changes]);

  const rescan = () => void scan(applied, 0, false);
  const more = () => void scan(applied, cursor, true);
  const forget = (key: string) => setKeys((listed) => listed.filter((k) => k.key !== key));
  return { keys, cursor, total, loading, loadingMore, searching, error, readAt: readAt.current, rescan, more, stop, forget };
}
