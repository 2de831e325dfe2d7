// The collection tab's footer: pending changes with Discard and Commit, else the range of
// the page; paging on the right.
import { ChevronLeft, ChevronRight } from 'lucide-react';
import type { DocPage } from '@/api/gen/types';
import { PendingActions } from '@/table/PendingActions';
import { IconButton, KeyHint } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { PAGE_SIZE, rangeText } from './collectionModel';
import { pendingText } from './docEdits';

export interface CollectionFooterProps {
  page: DocPage | null;
  pageIndex: number;
  pending: number;
  committing: boolean;
  onDiscard: () => void;
  onCommit: () => void;
  onPage: (delta: number) => void;
}

export function CollectionFooter(p: CollectionFooterProps) {
  return (
    <div
      className={cx(
        'flex h-9 shrink-0 items-center gap-2 border-t border-line-soft px-3 text-xs text-fg-muted',
        p.pending > 0 ? 'bg-amber-500/10' : 'bg-[var(--surface-footer)]',
      )}
    >
      {p.pending > 0 ? (
        <div className="flex items-center gap-2 text-amber-500 light:text-amber-700" role="status">
          <span className="size-1.5 rounded-full bg-pending" />
          <span className="font-semibold tabular-nums" data-testid="pending-count">
            {pendingText(p.pending)}
          </span>
          <span className="text-fg-faint">—</span>
          <PendingActions committing={p.committing} onDiscard={p.onDiscard} onCommit={p.onCommit} />
        </div>
      ) : (
        p.page && (
          <div className="flex min-w-0 items-center gap-2">
            <span className="tabular-nums" data-testid="doc-range">
              {rangeText(p.page, p.pageIndex)}
            </span>
            <span className="ml-2 hidden items-center gap-1 text-fg-faint lg:flex">
              <KeyHint>↩</KeyHint> edit <KeyHint>⌫</KeyHint> delete
            </span>
          </div>
        )
      )}
      <span className="flex-1" />
      <span className="tabular-nums">{PAGE_SIZE} / page</span>
      <IconButton size="sm" label="Previous Page" disabled={p.pageIndex === 0} onClick={() => p.onPage(-1)}>
        <ChevronLeft className="size-4" />
      </IconButton>
      <span className="min-w-[52px] text-center tabular-nums" data-testid="page-number">
        Page {p.pageIndex + 1}
      </span>
      <IconButton size="sm" label="Next Page" disabled={!p.page?.hasMore} onClick={() => p.onPage(1)}>
        <ChevronRight className="size-4" />
      </IconButton>
    </div>
  );
}
