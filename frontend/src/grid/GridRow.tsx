import { memo, type CSSProperties, type ReactNode } from 'react';
import { keyLabel } from '@/lib/keys';
import { ArrowUpRight } from 'lucide-react';
import type { Cell } from '@/api/gen/types';
import { cx } from '@/ui/cx';
import { NullChip } from '@/ui/badges';
import { MAX_CELL_CHARS, ROW_NUMBER_WIDTH, type Row } from './gridModel';
import type { RowLayout, RowStatus } from './gridTypes';

export interface GridRowProps {
  rowIndex: number;
  position: number;
  top: number;
  height: number;
  row: Row;
  rowNumber: string;
  layout: RowLayout;
  status: RowStatus;
  selected: boolean;
  activeCol: number;
  highlight: string | undefined;
  isCellEdited: ((row: number, col: number) => boolean) | undefined;
  placeholder: ((row: number, col: number) => string | undefined | null) | undefined;
  editor: ReactNode;
  editorCol: number;
}

function rowBackground(status: RowStatus, selected: boolean, highlight: string | undefined): string | undefined {
  if (status === 'inserted') return 'var(--surface-grid-inserted)';
  if (status === 'deleted') return 'var(--surface-grid-deleted)';
  if (selected) return 'var(--surface-grid-selected)';
  if (highlight) return `var(--surface-hl-${highlight})`;
  return undefined;
}

function cellContent(value: Cell | undefined, placeholder: string | null | undefined) {
  if (value === null || value === undefined) {
    return placeholder ? <span className="font-sans text-fg-faint italic">{placeholder}</span> : NULL_CHIP;
  }
  return value.length > MAX_CELL_CHARS ? value.slice(0, MAX_CELL_CHARS) : value;
}

const NULL_CHIP = <NullChip />;
const CELL = 'brume-grid-cell relative shrink-0 truncate border-r border-b border-[var(--grid-line)] px-2 font-mono text-[12px]';

// One displayed row. Handlers live on the grid's body (cells carry data-r / data-c).
export const GridRow = memo(function GridRow(p: GridRowProps) {
  const { layout, row, rowIndex } = p;
  const bg = rowBackground(p.status, p.selected, p.highlight);
  const striped = !bg && p.position % 2 === 1;
  const active = p.activeCol >= 0;
  const edited = p.isCellEdited;
  const style = {
    top: p.top,
    height: p.height,
    width: layout.totalWidth,
    contain: 'layout style',
    '--row-bg': bg ?? (striped ? 'var(--surface-grid-stripe)' : undefined),
  } as CSSProperties;
  return (
    <div
      role="row"
      aria-rowindex={p.position + 2}
      aria-selected={p.selected || undefined}
      data-row={rowIndex}
      data-stripe={striped || undefined}
      className={cx('brume-grid-row absolute left-0 flex', p.status === 'deleted' && 'text-fg-subtle line-through')}
      style={style}
    >
      <div
        role="rowheader"
        data-rownum={rowIndex}
        className={cx(
          'brume-grid-pin sticky left-0 z-[2] flex shrink-0 cursor-default items-center justify-end border-r border-b border-[var(--grid-line)] pr-2 font-mono text-2xs tabular-nums select-none',
          active ? 'font-semibold text-fg' : 'text-fg-faint',
          p.selected && 'bg-[var(--surface-grid-selected-num)]!',
        )}
        style={{ width: ROW_NUMBER_WIDTH }}
      >
        {p.rowNumber}
      </div>
      {layout.cols.map((c, i) => {
        const pinned = i < layout.pinnedCount;
        const value = row[c];
        const fk = layout.fkTitle[c];
        return (
          <div
            key={c}
            role="gridcell"
            data-r={rowIndex}
            data-c={c}
            className={cx(
              CELL,
              layout.numeric[c] && 'text-right tabular-nums',
              pinned && 'brume-grid-pin sticky z-[1]',
              pinned && i === layout.pinnedCount - 1 && 'brume-grid-pin-edge',
              edited?.(rowIndex, c) && 'brume-grid-pending',
              p.activeCol === c && 'brume-grid-active',
            )}
            style={{ width: layout.widths[i], left: pinned ? layout.lefts[i] : undefined, lineHeight: `${p.height - 1}px` }}
          >
            {p.editorCol === c ? p.editor : cellContent(value, value === null || value === undefined ? p.placeholder?.(rowIndex, c) : null)}
            {fk && value !== null && value !== undefined && p.editorCol !== c && (
              <button
                type="button"
                tabIndex={-1}
                data-fk={c}
                title={`Jump to ${fk} = ${value} (${keyLabel('⌘Click')})`}
                aria-label={`Jump to ${fk} = ${value}`}
                className={cx('brume-grid-fk absolute top-1/2 flex size-[18px] -translate-y-1/2 items-center justify-center rounded bg-raised text-fg-muted no-underline shadow-[var(--shadow-btn)] hover:text-accent', layout.numeric[c] ? 'left-1' : 'right-1')}
              >
                <ArrowUpRight className="pointer-events-none size-3" />
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
});
