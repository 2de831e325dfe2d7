import { useCallback, useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { RedisKeyDetail } from '@/api/gen/types';
import { loadInto } from '@/lib/loadInto';
import { useAppStore } from '@/store/appStore';
import { isText, loadedForm, modeFor, textDirty } from './keyText';
import type { ViewMode } from './RedisStringEditor';

// One key as loaded, reloaded after each change on the session, with the text being edited of a
// string or JSON key: a reload keeps unsaved text and marks it stale when the stored value moved.
export function useRedisKeyDetail(sessionKey: string, database: string, key: string) {
  const changes = useAppStore((s) => s.changesVersion[sessionKey] ?? 0);
  const [detail, setDetail] = useState<RedisKeyDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [text, setText] = useState('');
  const [mode, setMode] = useState<ViewMode>('text');
  const [stale, setStale] = useState(false);

  const identity = useRef('');
  const justSaved = useRef(false);
  const dirty = textDirty(detail, text, mode);
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  const detailRef = useRef(detail);
  detailRef.current = detail;

  useEffect(() => {
    const call = ClientService.GetRedisKey(sessionKey, database, key);
    return loadInto(call, setLoading, setError, (d) => {
      const id = `${sessionKey}:${database}:${key}`;
      if (isText(d)) {
        if (identity.current !== id || justSaved.current || !dirtyRef.current) {
          setText(loadedForm(d));
          setMode(modeFor(d));
          setStale(false);
        } else if (detailRef.current && detailRef.current.stringVal !== d.stringVal) {
          setStale(true);
        }
      } else {
        setStale(false);
      }
      identity.current = id;
      justSaved.current = false;
      setDetail(d);
    });
  }, [sessionKey, database, key, reload, changes]);

  const refresh = useCallback(() => setReload((n) => n + 1), []);
  // The next load replaces the text with what was just saved.
  const markSaved = useCallback(() => {
    justSaved.current = true;
    setStale(false);
  }, []);
  const discard = useCallback(() => {
    if (detailRef.current) setText(loadedForm(detailRef.current));
    setStale(false);
  }, []);

  return { detail, loading, error, text, setText, mode, setMode, stale, dirty, refresh, markSaved, discard, detailRef, dirtyRef };
}

export type RedisKeyState = ReturnType<typeof useRedisKeyDetail>;
