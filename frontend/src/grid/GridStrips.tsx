import { memo } from 'react';
import { ROW_NUMBER_WIDTH } from './gridModel';
import type { RowLayout } from './gridTypes';
import { NUMBER_STRIP, NUMBER_STRIP_CLASS } from './stripPainter';

export interface GridStripsProps {
  // The row numbers and pinned columns (in the grid's sticky column), or the scrolling ones.
  part: 'main' | 'pinned';
  layout: RowLayout;
  // The scrolling columns rendered (positions in layout.cols).
  shown: readonly number[];
  rowHeight: number;
}

// One strip per column of one half of the grid, empty (and not displayed) until a fast scroll
// fills them; stripPainter writes them.
export const GridStrips = memo(function GridStrips({ part, layout, shown, rowHeight }: GridStripsProps) {
  const lineHeight = `${rowHeight}px`;
  const strip = (i: number, left: number) => (
    <div
      key={layout.cols[i]}
      aria-hidden
      data-strip={i}
      className={layout.stripClass[i]}
      style={{ left, width: layout.widths[i], lineHeight }}
    />
  );
  if (part === 'main') return shown.map((i) => strip(i, layout.pinnedWidth + layout.lefts[i]));
  const pinned = layout.cols.slice(0, layout.pinnedCount).map((_, i) => strip(i, layout.lefts[i]));
  return (
    <>
      <div aria-hidden data-strip={NUMBER_STRIP} className={NUMBER_STRIP_CLASS} style={{ left: 0, width: ROW_NUMBER_WIDTH, lineHeight }} />
      {pinned}
    </>
  );
});
