import { formatDuration } from '@/lib/format';

// How long the run in flight has taken so far.
export function RunClock({ running, elapsed }: { running: boolean; elapsed: number }) {
  if (!running) return null;
  return (
    <span data-elapsed="" className="font-mono text-xs text-fg-subtle tabular-nums">
      {formatDuration(elapsed)}
    </span>
  );
}
