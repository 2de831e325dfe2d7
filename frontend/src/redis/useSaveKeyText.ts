import { useCallback } from 'react';
import { prettyJson } from '@/lib/sqlTextTools';
import { useAppStore } from '@/store/appStore';
import { parsesAsJson } from './keyText';
import type { Change } from './RedisCollectionEditors';
import { isJsonType } from './redisModel';
import type { RedisKeyState } from './useRedisKeyDetail';

// Saves the edited text of a string or JSON key, refused when the stored value changed since it loaded.
export function useSaveKeyText(state: RedisKeyState, change: Change) {
  const { detailRef, dirtyRef, text, mode, setMode, markSaved } = state;
  return useCallback(async () => {
    const d = detailRef.current;
    if (!d || !dirtyRef.current) return;
    const store = useAppStore.getState();
    let value = text;
    if (mode === 'json' && !parsesAsJson(text)) {
      // Text typed in the JSON view that is not JSON is saved only when the person says so.
      if (isJsonType(d.type)) {
        store.toast('error', 'Not valid JSON', 'A JSON key holds JSON only: correct the text, or discard it.');
        return;
      }
      const ok = await store.confirm({
        title: 'This value is not valid JSON',
        message: 'Save it as plain text anyway? The key will hold the text exactly as typed.',
        confirmLabel: 'Save as Text',
      });
      if (!ok) return;
      setMode('text');
    } else if (mode === 'json' && !isJsonType(d.type) && prettyJson(d.stringVal) !== d.stringVal && parsesAsJson(d.stringVal)) {
      // A value stored compact stays compact: the pretty form is only how it is shown.
      value = JSON.stringify(JSON.parse(text));
    }
    if (isJsonType(d.type)) change([['JSON.SET', d.key, '$', value]], 'Saved JSON value', markSaved);
    else
      change(
        [d.ttlMs > 0 ? ['SET', d.key, value, 'KEEPTTL'] : ['SET', d.key, value]],
        'Saved string value',
        markSaved,
        d.truncated ? [] : [{ read: ['GET', d.key], value: d.stringVal }],
      );
  }, [detailRef, dirtyRef, text, mode, setMode, markSaved, change]);
}
