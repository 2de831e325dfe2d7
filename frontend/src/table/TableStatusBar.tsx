import { ChevronLeft, ChevronRight, TriangleAlert } from 'lucide-react';
import type { TableData } from '@/api/gen/types';
import { formatCount, formatDuration } from '@/lib/format';
import { IconButton, KeyHint } from '@/ui/buttons';
import { copyAndToast } from '@/grid/gridClipboard';
import { formatStat, type SelectionStats } from '@/grid/gridModel';
import { PendingActions } from './PendingActions';

export const PAGE_SIZES = [100, 200, 500, 1000, 5000];
const plural = (n: number) => (n === 1 ? '' : 's');

export function statsText(s: SelectionStats): string {
  let text = `${formatCount(s.rowCount)} rows · ${s.column}`;
  if (s.numericCount > 0) text += ` · Sum ${formatStat(s.sum)} · Avg ${formatStat(s.avg)} · Min ${formatStat(s.min)} · Max ${formatStat(s.max)}`;
  return text;
}

export function pageCount(total: number, pageSize: number): number | null {
  return total < 0 ? null : Math.max(1, Math.ceil(total / pageSize));
}

export interface TableStatusBarProps {
  data: TableData | null;
  page: number;
  pageSize: number;
  // The number of the row before the first of data (the page it was loaded for).
  offset: number;
  pending: number;
  committing: boolean;
  selectedCount: number;
  stats: SelectionStats | null;
  anyDeleted: boolean;
  onPreview: () => void;
  onDiscard: () => void;
  onCommit: () => void;
  onPageSize: (n: number) => void;
  onPage: (n: number) => void;
}

export function TableStatusBar(p: TableStatusBarProps) {
  const d = p.data;
  const pages = d ? pageCount(d.total, p.pageSize) : null;
  const rowsOnPage = d?.rows.length ?? 0;
  const first = rowsOnPage ? p.offset + 1 : 0;
  const last = p.offset + rowsOnPage;
  const nextDisabled = !d || rowsOnPage < p.pageSize || (pages !== null && p.page + 1 >= pages);
  return (
    <div className="flex h-9 shrink-0 items-center gap-2 border-t border-line-soft bg-[var(--surface-footer)] px-3 text-xs text-fg-muted">
      {p.pending > 0 ? (
        <div className="flex items-center gap-2 text-amber-500 light:text-amber-700" role="status">
          <span className="size-1.5 rounded-full bg-pending" />
          <span className="font-semibold tabular-nums">
            {p.pending} pending change{plural(p.pending)}
          </span>
          <span className="text-fg-faint">—</span>
          <button type="button" className="hover:underline" onClick={p.onPreview}>
            Preview SQL
          </button>
          <span className="text-fg-faint">|</span>
          <PendingActions committing={p.committing} onDiscard={p.onDiscard} onCommit={p.onCommit} />
        </div>
      ) : d ? (
        <div className="flex min-w-0 items-center gap-2">
          <span className="tabular-nums" data-testid="row-range">
            {rowsOnPage ? `${formatCount(first)}–${formatCount(last)}` : '0'} of {d.total < 0 ? '?' : `${d.totalExact ? '' : '~'}${formatCount(d.total)}`} rows
          </span>
          <span className="text-fg-faint">·</span>
          <span className="tabular-nums">{formatDuration(d.durationMs)}</span>
          {!d.stableOrder && (
            <span
              data-testid="order-note"
              title="This table has no primary key or unique key: rows with equal values can move between pages, so a row may repeat or be skipped."
              className="flex shrink-0 items-center gap-1 text-amber-500 light:text-amber-700"
            >
              <TriangleAlert aria-hidden className="size-3" />
              Order not guaranteed
            </span>
          )}
          {p.stats ? (
            <button
              type="button"
              title="Click to copy selection stats"
              onClick={() => void copyAndToast(statsText(p.stats!), 'Copied selection stats', statsText(p.stats!))}
              className="ml-1 flex min-w-0 items-center gap-2 truncate rounded-md bg-[var(--surface-chip)] px-2 py-0.5 ring-1 ring-[var(--border-chip)] ring-inset hover:bg-[var(--surface-chip-hover)]"
            >
              <span className="font-semibold text-fg">{formatCount(p.stats.rowCount)} rows</span>
              <span className="text-fg-subtle">{p.stats.column}</span>
              {p.stats.numericCount > 0 &&
                (['Sum', 'Avg', 'Min', 'Max'] as const).map((k) => (
                  <span key={k} className="tabular-nums">
                    <span className="text-fg-faint">{k}</span> {formatStat(p.stats![k.toLowerCase() as 'sum'])}
                  </span>
                ))}
            </button>
          ) : (
            p.selectedCount > 1 && <span className="font-medium text-accent">{p.selectedCount} selected</span>
          )}
          {!p.anyDeleted && d.editable && p.selectedCount <= 1 && (
            <span className="ml-2 hidden items-center gap-1 text-fg-faint lg:flex">
              <KeyHint>↩</KeyHint> edit <KeyHint>⌫</KeyHint> delete <KeyHint>space</KeyHint> view
            </span>
          )}
        </div>
      ) : null}
      <span className="flex-1" />
      <select
        aria-label="Page size"
        value={p.pageSize}
        onChange={(e) => p.onPageSize(Number(e.target.value))}
        className="h-6 rounded bg-[var(--surface-input)] px-1 text-xs ring-1 ring-[var(--border-input)] outline-none ring-inset"
      >
        {[...new Set([...PAGE_SIZES, p.pageSize])].sort((a, b) => a - b).map((n) => (
          <option key={n} value={n}>
            {n} / page
          </option>
        ))}
      </select>
      <IconButton size="sm" label="Previous Page" disabled={p.page === 0} onClick={() => p.onPage(p.page - 1)}>
        <ChevronLeft className="size-4" />
      </IconButton>
      <span className="min-w-[40px] text-center tabular-nums" data-testid="page-number">
        {p.page + 1}
        {pages !== null && ` / ${formatCount(pages)}`}
      </span>
      <IconButton size="sm" label="Next Page" disabled={nextDisabled} onClick={() => p.onPage(p.page + 1)}>
        <ChevronRight className="size-4" />
      </IconButton>
    </div>
  );
}
