import { memo, useCallback, type CSSProperties, type ReactNode } from 'react';
import { ArrowUpRight } from 'lucide-react';
import { ROW_NUMBER_WIDTH } from './gridModel';
import type { RowLayout } from './gridTypes';

export interface GridRowProps {
  // Which half of the row: the scrolling columns, or the row number and the pinned columns
  // (which live in one sticky column of the grid, so that the rows need no layers of their own).
  part: 'main' | 'pinned';
  // The scrolling columns to render (positions in layout.cols): those in view and beside it.
  shown: readonly number[];
  slot: number;
  height: number;
  layout: RowLayout;
  editor: ReactNode;
  editorCol: number;
  // Hands the row's element to the grid, which writes the row shown in the slot into it.
  register: (part: 'main' | 'pinned', slot: number, el: HTMLElement | null) => void;
}

const NUMBER_STYLE = { width: ROW_NUMBER_WIDTH };

// The elements of one half of one displayed slot: the row, one element per shown cell, the
// editor and the reference buttons. What they show (texts, the row's states, its place) is
// written by rowPainter, so that a slot taking another row while scrolling renders nothing.
// Handlers live on the grid's body (cells carry data-r / data-c). Rows contain their own
// layout, so a row that scrolls in costs the layout of its own cells only.
export const GridRow = memo(function GridRow(p: GridRowProps) {
  const { layout, part, slot, register } = p;
  const main = part === 'main';
  const ref = useCallback((el: HTMLElement | null) => register(part, slot, el), [register, part, slot]);
  // The scrolling half spans the columns rendered, not all of them: a row wider than the area
  // the compositor keeps painted around the view is painted again, whole, each time that area
  // moves with the scroll.
  const first = main && p.shown.length ? layout.lefts[p.shown[0]] : 0;
  const last = p.shown[p.shown.length - 1];
  const style: CSSProperties = {
    height: p.height,
    left: main ? layout.pinnedWidth + first : 0,
    width: main ? (last === undefined ? 0 : layout.lefts[last] + layout.widths[last] - first) : layout.pinnedWidth,
  };
  const cells: ReactNode[] = [];
  // The scrolling half's cells flow one after another, each pushed to its column's place past
  // the columns left out (those out of view are not rendered).
  let end = first;
  const cell = (i: number) => {
    const c = layout.cols[i];
    let style = layout.cellStyle[i];
    if (main) {
      style = { ...style, marginLeft: layout.lefts[i] - end };
      end = layout.lefts[i] + layout.widths[i];
    }
    const fk = layout.fkTitle[c];
    const editing = p.editorCol === c;
    cells.push(
      <div key={c} role="gridcell" aria-colindex={i + 2} data-c={c} className={layout.cellClass[i]} style={style}>
        {editing ? p.editor : null}
        {fk && (
          <button
            type="button"
            tabIndex={-1}
            data-fk={c}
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
    return (
      <div ref={ref} role="row" aria-owns={layout.pinnedId + slot} data-slot={slot} className="brume-grid-row brume-grid-main" style={style}>
        {cells}
      </div>
    );
  }
  for (let i = 0; i < layout.pinnedCount; i++) cell(i);
  return (
    <div ref={ref} id={layout.pinnedId + slot} data-slot={slot} className="brume-grid-row brume-grid-pinrow" style={style}>
      <div role="rowheader" aria-colindex={1} style={NUMBER_STYLE} />
      {cells}
    </div>
  );
});
