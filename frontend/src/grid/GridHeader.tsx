import { memo, type MouseEvent as ReactMouseEvent } from 'react';
import { keyLabel } from '@/lib/keys';
import { ArrowDown, ArrowUp, Check, KeyRound, Pin } from 'lucide-react';
import type { Column } from '@/api/gen/types';
import { cx } from '@/ui/cx';
import { HEADER_HEIGHT, ROW_NUMBER_WIDTH, type ColumnFacts } from './gridModel';
import type { RowLayout } from './gridTypes';

export interface GridHeaderProps {
  columns: readonly Column[];
  facts: readonly ColumnFacts[];
  layout: RowLayout;
  activeCol: number;
  sortCol: number;
  sortDesc: boolean;
  sortable: boolean;
  selectedCount: number;
  rowCount: number;
  pinned: readonly string[];
  canUnpin: boolean;
  onSelectAll: () => void;
  onHeaderClick: (col: number) => void;
  onHeaderMenu: (col: number, x: number, y: number) => void;
  onUnpin: (name: string) => void;
  onResizeStart: (col: number, event: ReactMouseEvent) => void;
  onResizeReset: (col: number) => void;
}

export const GridHeader = memo(function GridHeader(p: GridHeaderProps) {
  const all = p.rowCount > 0 && p.selectedCount === p.rowCount;
  return (
    <div
      role="row"
      aria-rowindex={1}
      className="sticky top-0 z-[5] flex border-b border-[var(--grid-header-line)] bg-[var(--surface-grid-header)] text-xs select-none"
      style={{ height: HEADER_HEIGHT, width: p.layout.totalWidth }}
    >
      <button
        type="button"
        tabIndex={-1}
        title={all ? 'Clear selection (Esc)' : `Select all rows (${keyLabel('⌘A')})`}
        aria-label={all ? 'Clear selection' : 'Select all rows'}
        onClick={p.onSelectAll}
        className={cx(
          'sticky left-0 z-[2] flex shrink-0 items-center justify-center border-r border-[var(--grid-header-line)] bg-[var(--surface-grid-header)] font-mono text-2xs tabular-nums hover:bg-[var(--surface-grid-header-hover)]',
          p.selectedCount > 0 ? 'text-accent' : 'text-fg-faint',
        )}
        style={{ width: ROW_NUMBER_WIDTH }}
      >
        {all ? <Check className="size-3.5" /> : p.selectedCount > 0 ? p.selectedCount : '#'}
      </button>
      {p.layout.cols.map((c, i) => {
        const col = p.columns[c];
        const f = p.facts[c];
        const pinned = i < p.layout.pinnedCount;
        const sorted = p.sortCol === c;
        let title = `${col.name} · ${col.type}`;
        if (!col.nullable) title += ' · NOT NULL';
        if (pinned) title += ' · Pinned';
        return (
          <div
            key={c}
            role="columnheader"
            aria-sort={sorted ? (p.sortDesc ? 'descending' : 'ascending') : undefined}
            data-col={c}
            title={title}
            onClick={() => p.onHeaderClick(c)}
            onContextMenu={(e) => {
              e.preventDefault();
              p.onHeaderMenu(c, e.clientX, e.clientY);
            }}
            className={cx(
              'group relative flex shrink-0 items-center gap-1.5 border-r border-[var(--grid-line)] px-2',
              f.numeric && 'flex-row-reverse',
              p.sortable ? 'cursor-pointer hover:bg-[var(--surface-grid-header-sort-hover)]' : 'hover:bg-[var(--surface-grid-header-hover)]',
              pinned && 'sticky z-[1] bg-[var(--surface-grid-header)]',
              pinned && i === p.layout.pinnedCount - 1 && 'brume-grid-pin-edge',
              p.activeCol === c && 'bg-[var(--surface-grid-header-hover)] text-accent',
            )}
            style={{ width: p.layout.widths[i], left: pinned ? p.layout.lefts[i] : undefined }}
          >
            {col.primaryKey && <KeyRound aria-label="Primary key" className="size-3 shrink-0 text-amber-400 light:text-amber-600" />}
            <span data-header-name="" className={cx('min-w-0 truncate font-semibold', p.activeCol === c ? 'text-accent' : 'text-fg')}>
              {col.name}
            </span>
            {/* The type takes only the room the name leaves, so it is cut first. */}
            <span data-header-type="" className={cx('min-w-0 flex-1 basis-0 truncate font-mono text-2xs text-fg-faint', f.numeric && 'text-right')}>
              {f.shownType}
            </span>
            {pinned && (
              <button
                type="button"
                tabIndex={-1}
                title={p.canUnpin ? `Unpin ${col.name}` : 'Pinned'}
                onClick={(e) => {
                  e.stopPropagation();
                  if (p.canUnpin) p.onUnpin(col.name);
                }}
                className="shrink-0 text-accent hover:text-fg"
              >
                <Pin className="size-3" />
              </button>
            )}
            {sorted &&
              (p.sortDesc ? (
                <ArrowDown aria-hidden className="size-3 shrink-0 text-accent" />
              ) : (
                <ArrowUp aria-hidden className="size-3 shrink-0 text-accent" />
              ))}
            <div
              role="separator"
              aria-orientation="vertical"
              title="Drag to resize · Double-click to reset"
              onClick={(e) => e.stopPropagation()}
              onMouseDown={(e) => p.onResizeStart(c, e)}
              onDoubleClick={(e) => {
                e.stopPropagation();
                p.onResizeReset(c);
              }}
              className="absolute top-0 -right-[3px] z-[3] h-full w-[6px] cursor-col-resize hover:bg-accent/50"
            />
          </div>
        );
      })}
    </div>
  );
});
