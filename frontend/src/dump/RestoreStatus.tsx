import { AlertTriangle, Check } from 'lucide-react';
import type { RestoreProgress, RestoreResult } from '@/api/gen/types';
import { formatBytes, formatCount, formatDuration } from '@/lib/format';
import { cx } from '@/ui/cx';
import { percent } from './dumpModel';
import { ProgressCard } from './ProgressCard';

// The restore under way, or the last one's outcome with its first error.
export function RestoreStatus({ restoring, progress, result }: { restoring: boolean; progress: RestoreProgress | null; result: RestoreResult | null }) {
  if (restoring && progress) {
    const done = percent(progress.bytesRead, progress.totalBytes);
    return (
      <ProgressCard
        label={`Restoring SQL… ${done}%`}
        detail={`${formatCount(progress.statements)} stmts · ${formatBytes(progress.bytesRead)} / ${formatBytes(progress.totalBytes)}`}
        value={done}
      />
    );
  }
  if (restoring || !result) return null;
  const failed = result.errors > 0;
  return (
    <div className={cx('rounded-lg p-3 text-sm', failed ? 'bg-amber-500/10 text-amber-300 light:text-amber-700' : 'bg-emerald-500/10 text-emerald-300 light:text-emerald-700')}>
      <div className="flex items-center gap-2">
        {failed ? <AlertTriangle className="size-4 shrink-0" /> : <Check className="size-4 shrink-0" />}
        <span>
          Executed {formatCount(result.statements)} statements in {formatDuration(result.durationMs)}
          {failed && ` (${result.errors} errors)`}
        </span>
      </div>
      {result.firstError && <div className="mt-1 font-mono text-xs break-all select-text">{result.firstError}</div>}
    </div>
  );
}
