// Where the grid's columns and cells go: built once per column list, width or density change
// and shared by every row, so that a row's render only picks values.

import type { CSSProperties } from 'react';
import type { Column } from '@/api/gen/types';
import { ROW_NUMBER_WIDTH, type ColumnFacts } from './gridModel';
import type { ForeignRef, RowLayout } from './gridTypes';

export interface LayoutInput {
  columns: readonly Column[];
  facts: readonly ColumnFacts[];
  cols: number[];
  pinnedCount: number;
  widths: number[];
  rowHeight: number;
  foreignKeys: Record<string, ForeignRef> | undefined;
  followsFK: boolean;
  pinnedId: string;
}

// A cell's class: monospace text, numbers to the right. The scrolling columns' lines are drawn
// once per column by the grid (see DataGrid), not once per cell: a border per cell is a paint
// operation for every cell scrolled in. The strips that stand in for a column's cells during a
// fast scroll (see stripPainter) set their text alike.
function cellClass(kind: 'cell' | 'strip', numeric: boolean, pinned: boolean, reference: boolean): string {
  let name = `brume-grid-${kind} shrink-0 px-2 font-mono text-[12px]`;
  if (numeric) name += ' text-right tabular-nums';
  if (pinned) name += ' border-r border-[var(--grid-line)]';
  if (reference && kind === 'cell') name += ' relative';
  return name;
}

export function buildRowLayout(p: LayoutInput): RowLayout {
  const lefts: number[] = [];
  let left = ROW_NUMBER_WIDTH;
  let offset = 0;
  p.widths.forEach((w, i) => {
    if (i < p.pinnedCount) {
      lefts.push(left);
      left += w;
    } else {
      lefts.push(offset);
      offset += w;
    }
  });
  const fkTitle = p.columns.map((c) => {
    const ref = p.followsFK ? p.foreignKeys?.[c.name] : undefined;
    return ref ? `${ref.refTable}.${ref.refColumn}` : null;
  });
  const lineHeight = `${p.rowHeight - 1}px`;
  return {
    cols: p.cols,
    widths: p.widths,
    lefts,
    pinnedCount: p.pinnedCount,
    pinnedWidth: left,
    totalWidth: left + offset,
    numeric: p.facts.map((f) => f.numeric),
    fkTitle,
    cellClass: p.cols.map((c, i) => cellClass('cell', p.facts[c].numeric, i < p.pinnedCount, fkTitle[c] !== null)),
    stripClass: p.cols.map((c, i) => cellClass('strip', p.facts[c].numeric, i < p.pinnedCount, false)),
    cellStyle: p.widths.map((width): CSSProperties => ({ width, lineHeight })),
    pinnedId: p.pinnedId,
  };
}

// Whether a cell's text may be wider than the cell, so that it needs clipping and an
// ellipsis (clipping every cell costs each its own clip when painting). Cells are 12 px
// monospace with 8 px padding each side: a printable ASCII character is at most 7.5 px wide
// in the fonts of the stack; anything else (wide scripts, emoji, controls), and any
// character of a proportional text, is counted at 16 px.
const NARROW = /^[\x20-\x7e]*$/;
export function mayOverflow(text: string, width: number, proportional = false): boolean {
  const room = width - 17;
  if (text.length * 16 <= room) return false;
  return proportional || text.length * 7.5 > room || !NARROW.test(text);
}
