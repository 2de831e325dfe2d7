import { CheckCircle2 } from 'lucide-react';
import type { DumpProgress, DumpResult } from '@/api/gen/types';
import { formatBytes, formatCount, formatDuration } from '@/lib/format';
import { LoadingSpinner } from '@/ui/buttons';
import { percent } from './dumpModel';
import { ProgressBar } from './ProgressBar';

// The dump under way, or the last one's outcome.
export function DumpStatus({ dumping, progress, result }: { dumping: boolean; progress: DumpProgress | null; result: DumpResult | null }) {
  if (dumping && progress) {
    return (
      <div className="rounded-lg bg-[var(--surface-well)] p-3 text-sm ring-1 ring-line-soft ring-inset">
        <div className="flex items-center gap-2">
          <LoadingSpinner />
          <span className="truncate">{progress.table ? `Dumping ${progress.table}…` : 'Preparing dump…'}</span>
          <span className="ml-auto shrink-0 text-xs text-fg-subtle tabular-nums">
            {progress.tableIndex}/{progress.totalTables} · {formatCount(progress.rowsWritten)} rows · {formatBytes(progress.bytesWritten)}
          </span>
        </div>
        <ProgressBar value={percent(progress.tableIndex, progress.totalTables)} />
      </div>
    );
  }
  if (dumping || !result) return null;
  return (
    <div className="rounded-lg bg-emerald-500/10 p-3 text-sm text-emerald-300 light:text-emerald-700">
      <div className="flex items-center gap-2">
        <CheckCircle2 className="size-4 shrink-0" />
        <span>
          Exported {formatCount(result.tables)} tables ({formatCount(result.rows)} rows · {formatBytes(result.bytes)}
          {result.maskedColumns > 0 && ` · ${result.maskedColumns} PII cols anonymised`}) in {formatDuration(result.durationMs)}
        </span>
      </div>
      <div className="mt-1 font-mono text-xs break-all select-text">{result.path}</div>
    </div>
  );
}
