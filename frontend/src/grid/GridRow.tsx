import { keyLabel } from '@/lib/keys';
import { memo, type CSSProperties, type ReactNode } from 'react';
import { ArrowUpRight } from 'lucide-react';
import type { Cell } from '@/api/gen/types';
import { NullChip } from '@/ui/badges';
import { mayOverflow } from './gridLayout';
import { HEADER_HEIGHT, MAX_CELL_CHARS, ROW_NUMBER_WIDTH, type Row } from './gridModel';
import type { RowLayout, RowStatus } from './gridTypes';

export interface GridRowProps {
  // Which half of the row: the scrolling columns, or the row number and the pinned columns
  // (which live in one sticky column of the grid, so that the rows need no layers of their own).
  part: 'main' | 'pinned';
  // The scrolling columns to render (positions in layout.cols): those in view and beside it.
  shown: readonly number[];
  slot: number;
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
// The narrowest cell that shows the NULL chip whole.
const NULL_CHIP_FITS = 56;
const NUMBER_STYLE = { width: ROW_NUMBER_WIDTH };
const NUMBER = 'flex shrink-0 cursor-default items-center justify-end border-r border-[var(--grid-line)] pr-2 font-mono text-2xs tabular-nums select-none';
const NUMBER_CLASS = [
  `${NUMBER} text-fg-faint`,
  `${NUMBER} font-semibold text-fg`,
  `${NUMBER} brume-grid-num-selected text-fg-faint`,
  `${NUMBER} brume-grid-num-selected font-semibold text-fg`,
];

// One half of one displayed row. Handlers live on the grid's body (cells carry data-r /
// data-c). Rows move by transform and contain their own layout, so a row that
// scrolls in costs the layout of its own cells and nothing else.
export const GridRow = memo(function GridRow(p: GridRowProps) {
  const { layout, row, rowIndex } = p;
  const main = p.part === 'main';
  const bg = rowBackground(p.status, p.selected, p.highlight);
  const striped = !bg && p.position % 2 === 1;
  const edited = p.isCellEdited;
  const style = {
    transform: `translateY(${main ? p.top : p.top - HEADER_HEIGHT}px)`,
    height: p.height,
    left: main ? layout.pinnedWidth : 0,
    width: main ? layout.totalWidth - layout.pinnedWidth : layout.pinnedWidth,
    '--row-bg': bg ?? (striped ? 'var(--surface-grid-stripe)' : undefined),
  } as CSSProperties;
  const cells: ReactNode[] = [];
  const cell = (i: number) => {
    const c = layout.cols[i];
    const value = row[c];
    const isNull = value === null || value === undefined;
    const placeholder = isNull ? p.placeholder?.(rowIndex, c) : null;
    const fk = layout.fkTitle[c];
    const width = layout.widths[i];
    let className = layout.cellClass[i];
    if (isNull ? (placeholder ? mayOverflow(placeholder, width, true) : width < NULL_CHIP_FITS) : mayOverflow(value, width)) {
      className += ' brume-grid-clip';
    }
    if (edited?.(rowIndex, c)) className += ' brume-grid-pending';
    if (p.activeCol === c) className += ' brume-grid-active';
    // The editor lies over its cell.
    if (p.editorCol === c) className += ' relative';
    cells.push(
      <div key={c} role="gridcell" aria-colindex={i + 2} data-r={rowIndex} data-c={c} className={className} style={layout.cellStyle[i]}>
        {p.editorCol === c ? p.editor : cellContent(value, placeholder)}
        {fk && !isNull && p.editorCol !== c && (
          <button
            type="button"
            tabIndex={-1}
            data-fk={c}
            title={`Jump to ${fk} = ${value} (${keyLabel('⌘Click')})`}
            aria-label={`Jump to ${fk} = ${value}`}
            className={`brume-grid-fk absolute top-1/2 flex size-[18px] -translate-y-1/2 items-center justify-center rounded bg-raised text-fg-muted no-underline shadow-[var(--shadow-btn)] hover:text-accent ${layout.numeric[c] ? 'left-1' : 'right-1'}`}
          >
            <ArrowUpRight className="pointer-events-none size-3" />
          </button>
        )}
      </div>,
    );
  };
  if (main) {
    for (const i of p.shown) cell(i);
  } else {
    cells.push(
      <div
        key="#"
        role="rowheader"
        aria-colindex={1}
        data-rownum={rowIndex}
        className={NUMBER_CLASS[(p.activeCol >= 0 ? 1 : 0) + (p.selected ? 2 : 0)]}
        style={NUMBER_STYLE}
      >
        {p.rowNumber}
      </div>,
    );
    for (let i = 0; i < layout.pinnedCount; i++) cell(i);
  }
  const deleted = p.status === 'deleted' ? ' text-fg-subtle line-through' : '';
  if (!main) {
    return (
      <div
        id={layout.pinnedId + p.slot}
        data-slot={p.slot}
        data-stripe={striped || undefined}
        data-tint={bg ? '' : undefined}
        className={`brume-grid-row brume-grid-pinrow${deleted}`}
        style={style}
      >
        {cells}
      </div>
    );
  }
  return (
    <div
      role="row"
      aria-rowindex={p.position + 2}
      aria-selected={p.selected || undefined}
      aria-owns={layout.pinnedId + p.slot}
      data-row={rowIndex}
      data-slot={p.slot}
      data-stripe={striped || undefined}
      className={`brume-grid-row brume-grid-main${deleted}`}
      style={style}
    >
      {cells}
    </div>
  );
});
