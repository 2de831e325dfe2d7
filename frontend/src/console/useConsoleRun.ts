import { useCallback, useRef, useState } from 'react';
import type { CancellablePromise } from '@/bridge';
import { needsPreview } from '@/lib/errors';

// The running time of a call, refreshed every 100 ms; start gives the function that stops it.
function useRunClock(): [number, () => () => void] {
  const [elapsed, setElapsed] = useState(0);
  const start = useCallback(() => {
    const began = performance.now();
    setElapsed(0);
    const timer = window.setInterval(() => setElapsed(performance.now() - began), 100);
    return () => window.clearInterval(timer);
  }, []);
  return [elapsed, start];
}

// What one run of a console does at each step; the hook owns the order and the running state.
export interface RunSteps<R> {
  // Sends the script; confirmed once the user agreed to a write that reaches every row.
  send: (confirmed: boolean) => CancellablePromise<R>;
  // The question asked before such a write, or null when the reply needs none.
  confirm?: (reply: R) => Promise<boolean> | null;
  done: (reply: R) => void;
  // A protected connection refused the script: the write review takes it from here.
  review: () => Promise<void>;
  // inReview: the write review itself failed.
  failed: (err: unknown, inReview: boolean) => void;
}

// The one run a console tab has at a time. `busy` is read by the run handlers themselves,
// which can't wait for a render to see `running`; `cancel` stops the call in flight; `idle`
// ends the run early (a step that draws its answer at once ends it in the same update).
export function useConsoleRun() {
  const [running, setRunning] = useState(false);
  const [elapsed, startClock] = useRunClock();
  const busy = useRef(false);
  const inFlight = useRef<{ cancel: () => void } | null>(null);
  const stopClock = useRef<() => void>(() => {});
  const begin = useCallback(() => {
    busy.current = true;
    setRunning(true);
    stopClock.current = startClock();
  }, [startClock]);
  const idle = useCallback(() => {
    stopClock.current();
    inFlight.current = null;
    busy.current = false;
    setRunning(false);
  }, []);
  const send = useCallback(<R>(steps: RunSteps<R>, confirmed: boolean) => {
    const call = steps.send(confirmed);
    inFlight.current = call;
    return call;
  }, []);
  const cancel = useCallback(() => inFlight.current?.cancel(), []);

  const run = useCallback(
    async <R>(steps: RunSteps<R>) => {
      if (busy.current) return;
      begin();
      try {
        let reply = await send(steps, false);
        const asked = steps.confirm?.(reply);
        if (asked) {
          idle();
          if (!(await asked)) return;
          begin();
          reply = await send(steps, true);
        }
        steps.done(reply);
      } catch (err) {
        if (!needsPreview(err)) {
          steps.failed(err, false);
          return;
        }
        idle();
        try {
          await steps.review();
        } catch (reviewErr) {
          steps.failed(reviewErr, true);
        }
      } finally {
        idle();
      }
    },
    [begin, idle, send],
  );
  return { running, elapsed, busy, cancel, idle, run };
}
