import { CheckCircle2, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { Connection } from '@/api/gen/types';
import type { CancellablePromise } from '@/bridge';
import { errorMessage, isCancelled, isDuckdbMissing, isHostKeyUnknown, parseHostKeyMismatch } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { LoadingSpinner } from '@/ui/buttons';

export type TestState = { status: 'idle' } | { status: 'testing' } | { status: 'ok' } | { status: 'fail'; message: string };

// Runs TestConnection (the service gives it 20 seconds). A newer test, a reset or closing
// the dialog cancels the call in flight; a call cancelled that way changes nothing.
export function useConnectionTest() {
  const [state, setState] = useState<TestState>({ status: 'idle' });
  const inFlight = useRef<CancellablePromise<void> | null>(null);

  const stop = useCallback(() => {
    const call = inFlight.current;
    inFlight.current = null;
    call?.cancel();
  }, []);

  const reset = useCallback(() => {
    stop();
    setState((s) => (s.status === 'idle' ? s : { status: 'idle' }));
  }, [stop]);

  useEffect(() => stop, [stop]);

  const run = useCallback(
    async (conn: Connection, full = false) => {
      stop();
      setState({ status: 'testing' });
      const call = ConnectionService.TestConnection(conn);
      inFlight.current = call;
      try {
        await call;
        if (inFlight.current !== call) return;
        setState({ status: 'ok' });
      } catch (err) {
        if (inFlight.current !== call) return;
        if (isCancelled(err)) {
          setState({ status: 'idle' });
          return;
        }
        const store = useAppStore.getState();
        const mismatch = full ? parseHostKeyMismatch(err) : undefined;
        if (full && isDuckdbMissing(err)) {
          setState({ status: 'idle' });
          if (await store.installDuckDB()) void run(conn, full);
        } else if (mismatch) {
          const unknown = isHostKeyUnknown(err);
          setState({ status: 'fail', message: `SSH host key ${unknown ? 'not known yet' : 'changed'} for ${mismatch.host}` });
          store.set({ hostKeyPrompt: { mismatch, unknown, onRetry: () => void run(conn, full) } });
        } else {
          setState({ status: 'fail', message: errorMessage(err) });
        }
      } finally {
        if (inFlight.current === call) inFlight.current = null;
      }
    },
    [stop],
  );

  return { state, run, reset, testing: state.status === 'testing' };
}

export type ConnectionTest = ReturnType<typeof useConnectionTest>;

export function TestStatus({ state, onCancel }: { state: TestState; onCancel: () => void }) {
  if (state.status === 'testing') {
    return (
      <span className="flex items-center gap-1.5 text-xs text-fg-subtle" role="status">
        <LoadingSpinner />
        Testing…
        <button type="button" aria-label="Cancel test" title="Cancel test" onClick={onCancel} className="rounded p-0.5 text-fg-faint hover:bg-hover hover:text-fg">
          <X className="size-3" />
        </button>
      </span>
    );
  }
  if (state.status === 'ok') {
    return (
      <span className="flex items-center gap-1.5 text-xs font-medium text-emerald-400 light:text-emerald-600" role="status">
        <CheckCircle2 className="size-3.5" />
        Connected successfully
      </span>
    );
  }
  if (state.status === 'fail') {
    return (
      <span className="line-clamp-2 min-w-0 text-xs leading-4 break-words text-rose-400 light:text-rose-600" title={state.message} role="alert">
        {state.message}
      </span>
    );
  }
  return null;
}
