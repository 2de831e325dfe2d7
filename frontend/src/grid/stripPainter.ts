// While the window moves further in a frame than the overscan reaches (a fast scroll), the
// rows in view are not written cell by cell: each slot gets its place and its row's states
// with its cells hidden (see rowPainter), and each column's texts for those rows go into one
// element laid over them, a strip, one line per row. A cell costs the layout and paint of an
// element and a text; a strip costs one of each for the whole column, which is what keeps a
// fast scroll at display rate. The frame after the window stops writes the rows in full and
// empties the strips (an empty strip is not displayed).

import { NULL_CHIP_CLASS } from '@/ui/badges';
import { HEADER_HEIGHT, MAX_CELL_CHARS } from './gridModel';
import { PLACEHOLDER_CLASS, type PaintScope, type SlotRow } from './rowPainter';

// The strip of the row numbers; the others carry their column's position in layout.cols.
export const NUMBER_STRIP = -1;
export const NUMBER_STRIP_CLASS =
  'brume-grid-strip border-r border-[var(--grid-line)] pr-2 text-right font-mono text-2xs tabular-nums text-fg-faint';
const DELETED_CLASS = 'text-fg-subtle line-through';

// A value as one line, spaced as a cell shows it: a cell collapses runs of white space
// (line breaks included) and drops it at either end, where a strip keeps every character.
const LOOSE = /[ \t\n\r]{2,}|[\t\n\r]|^ | $/;
export function lineText(value: string): string {
  const v = value.length > MAX_CELL_CHARS ? value.slice(0, MAX_CELL_CHARS) : value;
  return LOOSE.test(v) ? v.replace(/[ \t\n\r]+/g, ' ').trim() : v;
}

function span(className: string, content: string | Node): HTMLElement {
  const el = document.createElement('span');
  el.className = className;
  el.append(content);
  return el;
}

// One line of a strip: plain text, or an element for what a cell shows styled.
function line(s: SlotRow, i: number, scope: PaintScope): string | HTMLElement {
  let content: string | HTMLElement;
  if (i === NUMBER_STRIP) content = s.rowNumber;
  else {
    const c = scope.layout.cols[i];
    const value = s.row[c];
    if (value !== null && value !== undefined) content = lineText(value);
    else {
      const placeholder = scope.placeholder?.(s.rowIndex, c);
      content = placeholder ? span(PLACEHOLDER_CLASS, lineText(placeholder)) : span(NULL_CHIP_CLASS, 'NULL');
    }
  }
  return s.status === 'deleted' ? span(DELETED_CLASS, content) : content;
}

function fill(strip: HTMLElement, lines: readonly (SlotRow | null)[], i: number, scope: PaintScope) {
  const nodes: (string | HTMLElement)[] = [];
  let text = '';
  lines.forEach((s, k) => {
    if (k > 0) text += '\n';
    if (!s) return;
    const part = line(s, i, scope);
    if (typeof part === 'string') text += part;
    else {
      nodes.push(text, part);
      text = '';
    }
  });
  const only = strip.firstChild;
  if (nodes.length === 0 && only instanceof Text && only === strip.lastChild) {
    if (only.data !== text) only.data = text;
  } else strip.replaceChildren(...nodes, text);
}

// Shows the lines (the rows in view from the window's first, null where a row is shown in
// full) in the strips, from `top`; with no line left, empties them.
export function paintStrips(strips: Iterable<HTMLElement>, lines: readonly (SlotRow | null)[], top: number, scope: PaintScope) {
  const any = lines.some((s) => s !== null);
  for (const strip of strips) {
    if (!any) {
      if (strip.firstChild) strip.replaceChildren();
      continue;
    }
    const i = Number(strip.dataset.strip);
    const y = `${i < scope.layout.pinnedCount ? top - HEADER_HEIGHT : top}px`;
    if (strip.style.top !== y) strip.style.top = y;
    fill(strip, lines, i, scope);
  }
}
