import { useCallback } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { ApplyResult, RedisExpect, RedisResponse } from '@/api/gen/types';
import { needsPreview } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import type { WritePreview } from '@/writes/useWritePreview';

// Sends argument-list commands, with the values as loaded that they require (expect); on a
// connection that needs review the same commands go through the write review. Resolves with null when the review was dismissed; rejects with
// the failure (an error reply of the server included).
export function useRedisWrite(sessionKey: string, database: string, reviewRedis: WritePreview['reviewRedis']) {
  return useCallback(
    async (commands: string[][], expect: RedisExpect[] = []): Promise<RedisResponse | ApplyResult | null> => {
      try {
        const response = await ClientService.RunRedisCommands(sessionKey, database, commands, expect.length ? expect : null);
        useAppStore.getState().bumpChanges(sessionKey);
        return response;
      } catch (err) {
        if (!needsPreview(err)) {
          // A failed write is recorded in the change log too.
          useAppStore.getState().bumpChanges(sessionKey);
          throw err;
        }
        return reviewRedis(sessionKey, database, expect.length ? { script: '', commands, expect } : { script: '', commands });
      }
    },
    [sessionKey, database, reviewRedis],
  );
}
