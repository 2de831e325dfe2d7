import { useCallback, useRef, useState } from 'react';
import type { ApplyResult, RedisExpect, RedisResponse } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import type { Change } from './RedisCollectionEditors';

type Send = (commands: string[][], expect?: RedisExpect[]) => Promise<RedisResponse | ApplyResult | null>;

// Runs one change of a key at a time, says how it went, and reloads the key after it.
export function useKeyChange(send: Send, reload: () => void): { change: Change; saving: boolean } {
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const change: Change = useCallback(
    (commands, message, after, expect) => {
      if (savingRef.current) return;
      savingRef.current = true;
      setSaving(true);
      void (async () => {
        const store = useAppStore.getState();
        try {
          const done = await send(commands, expect);
          if (!done) return;
          store.toast('success', message);
          after?.();
          reload();
        } catch (err) {
          store.toast('error', 'Command failed', errorMessage(err));
        } finally {
          savingRef.current = false;
          setSaving(false);
        }
      })();
    },
    [send, reload],
  );
  return { change, saving };
}
