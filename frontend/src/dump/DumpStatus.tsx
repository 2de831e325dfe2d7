import { CheckCircle2 } from 'lucide-react';
import type { DumpProgress, DumpResult } from '@/api/gen/types';
import { formatBytes, formatCount, formatDuration } from '@/lib/format';
import { percent } from './dumpModel';
import { ProgressCard } from './ProgressCard';

// The dump under way, or the last one's outcome.
export function DumpStatus({ dumping, progress, result }: { dumping: boolean; progress: DumpProgress | null; result: DumpResult | null }) {
  if (dumping && progress) {
    return (
      <ProgressCard
        label={progress.table ? `Dumping ${progress.table}…` : 'Preparing dump…'}
        detail={`${progress.tableIndex}/${progress.totalTables} · ${formatCount(progress.rowsWritten)} rows · ${formatBytes(progress.bytesWritten)}`}
        value={percent(progress.tableIndex, progress.totalTables)}
      />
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
