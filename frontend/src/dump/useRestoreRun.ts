import { useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { RestoreFileInfo, RestoreProgress, RestoreResult, WriteConfirmation } from '@/api/gen/types';
import type { CancellablePromise } from '@/bridge';
import { errorMessage, isAuthCancelled, isCancelled } from '@/lib/errors';
import { formatCount, formatDuration } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { restoreConfirmation, runConfirmed } from '@/writes/writeConfirmation';
import { useProgressEvents } from './useProgressEvents';

// Replays a SQL file into a database once the person confirms it, with its progress and the
// outcome of the last restore.
export function useRestoreRun(sessionKey: string, database: string, onError: (message: string) => void) {
  const [file, setFile] = useState<RestoreFileInfo | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [progress, setProgress] = useProgressEvents<RestoreProgress>('restore:progress');
  const [result, setResult] = useState<RestoreResult | null>(null);
  const running = useRef<CancellablePromise<unknown> | null>(null);

  const browse = async () => {
    onError('');
    setResult(null);
    try {
      const f = await ClientService.PickRestoreFile();
      if (f.path) setFile(f);
    } catch (err) {
      if (!isCancelled(err)) onError(errorMessage(err));
    }
  };

  const start = async (singleTx: boolean, continueOnErrors: boolean) => {
    if (!file?.path) return;
    onError('');
    let confirmation: WriteConfirmation;
    try {
      confirmation = await ClientService.PrepareRestore(sessionKey, database, file.path);
    } catch (err) {
      if (!isCancelled(err)) onError(errorMessage(err));
      return;
    }
    const run = async (typed: string | null) => {
      setResult(null);
      setRestoring(true);
      setProgress({ bytesRead: 0, totalBytes: file.size, statements: 0, errors: 0 });
      const call = ClientService.RestoreDatabase(
        sessionKey,
        database,
        { filePath: file.path, wrapTransaction: singleTx, continueOnError: !singleTx && continueOnErrors },
        confirmation.confirmId,
        typed,
      );
      running.current = call;
      try {
        return await call;
      } finally {
        running.current = null;
        setRestoring(false);
      }
    };
    try {
      const r = await runConfirmed(confirmation, restoreConfirmation(confirmation, database, singleTx), run);
      if (!r) return;
      setResult(r);
      const s = useAppStore.getState();
      const detail = `${formatCount(r.statements)} statements in ${formatDuration(r.durationMs)}`;
      if (r.errors > 0) s.toast('info', `Restored with ${r.errors} errors`, detail);
      else s.toast('success', 'SQL restore complete', detail);
      void s.loadTables(sessionKey);
    } catch (err) {
      if (!isCancelled(err) && !isAuthCancelled(err)) onError(errorMessage(err));
    }
  };
  const cancel = () => {
    running.current?.cancel();
    running.current = null;
  };
  return { file, setFile, restoring, progress, result, browse, start, cancel };
}
