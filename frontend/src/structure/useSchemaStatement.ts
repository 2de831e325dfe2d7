import { useCallback, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import { errorMessage, needsPreview } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { useWritePreview } from '@/writes/useWritePreview';

export interface SchemaRunOptions {
  success: string;
  failTitle?: string;
}

// Runs one schema statement as a reviewed write: at once on open connections, through the
// review where the connection's protection asks for one. Resolves true once applied.
export function useSchemaStatement(sessionKey: string, database: string) {
  const { review, modal } = useWritePreview();
  const [running, setRunning] = useState(false);
  const busy = useRef(false);

  const run = useCallback(
    async (sql: string, { success, failTitle = 'Schema change failed' }: SchemaRunOptions): Promise<boolean> => {
      if (!sql.trim() || busy.current) return false;
      const store = useAppStore.getState();
      busy.current = true;
      setRunning(true);
      try {
        let results;
        try {
          const response = await ClientService.ExecuteQuery(sessionKey, database, sql);
          if (response.entryId) store.bumpChanges(sessionKey);
          results = response.results;
        } catch (err) {
          if (!needsPreview(err)) throw err;
          const applied = await review(sessionKey, database, { sql, changeSet: null });
          if (!applied) return false;
          results = applied.results;
        }
        const failed = (results ?? []).find((r) => r.error);
        if (failed) throw new Error(failed.error);
        store.toast('success', success);
        void store.loadTables(sessionKey);
        return true;
      } catch (err) {
        store.toast('error', failTitle, errorMessage(err));
        return false;
      } finally {
        busy.current = false;
        setRunning(false);
      }
    },
    [sessionKey, database, review],
  );

  return { run, running, modal };
}
