// Writes a displayed row's contents into the elements React built for its slot. React owns
// the structure (rows, one element per shown cell, the editor, the reference buttons) and
// renders it again only when that changes; while scrolling, a slot that takes a new row gets
// its texts and states here, straight into the nodes it already has (one text node per cell),
// without rendering anything.

import type { Cell } from '@/api/gen/types';
import { keyLabel } from '@/lib/keys';
import { NULL_CHIP_CLASS } from '@/ui/badges';
import { mayOverflow } from './gridLayout';
import { HEADER_HEIGHT, MAX_CELL_CHARS, type Row } from './gridModel';
import type { RowLayout, RowStatus } from './gridTypes';

// One slot's row and its states.
export interface SlotRow {
  rowIndex: number;
  position: number;
  top: number;
  row: Row;
  rowNumber: string;
  status: RowStatus;
  selected: boolean;
  activeCol: number;
  highlight: string | undefined;
  editorCol: number;
}

// What every slot shares; a new object whenever anything in it changes, so that every slot
// is written afresh (its identity is all the painter compares).
export interface PaintScope {
  layout: RowLayout;
  shown: readonly number[];
  isCellEdited: ((row: number, col: number) => boolean) | undefined;
  placeholder: ((row: number, col: number) => string | undefined | null) | undefined;
}

// The narrowest cell that shows the NULL chip whole.
const NULL_CHIP_FITS = 56;
export const PLACEHOLDER_CLASS = 'font-sans text-fg-faint italic';
const NUMBER = 'flex shrink-0 cursor-default items-center justify-end border-r border-[var(--grid-line)] pr-2 font-mono text-2xs tabular-nums select-none';
export const NUMBER_CLASS = [
  `${NUMBER} text-fg-faint`,
  `${NUMBER} font-semibold text-fg`,
  `${NUMBER} brume-grid-num-selected text-fg-faint`,
  `${NUMBER} brume-grid-num-selected font-semibold text-fg`,
];

// What was last written into a row element, to skip a slot whose row and states are the same;
// `fast` when only the row's place and states were (its cells hidden, see stripPainter).
interface Written {
  scope: PaintScope;
  slot: SlotRow;
  fast: boolean;
}
const written = new WeakMap<Element, Written>();

// What a cell shows: its text node, or a chip or placeholder element; kept as its first child.
// Each cell keeps the node of every kind it has shown, so that a cell going from a value to
// NULL and back while scrolling moves nodes it already has instead of making new ones.
type Kind = 'text' | 'null' | 'placeholder';
interface Content {
  node: Text | HTMLElement;
  kind: Kind;
  spare: Partial<Record<Kind, Text | HTMLElement>>;
}
const contents = new WeakMap<Element, Content>();

function sameSlot(a: SlotRow, b: SlotRow): boolean {
  return (
    a.rowIndex === b.rowIndex &&
    a.position === b.position &&
    a.top === b.top &&
    a.row === b.row &&
    a.rowNumber === b.rowNumber &&
    a.status === b.status &&
    a.selected === b.selected &&
    a.activeCol === b.activeCol &&
    a.highlight === b.highlight &&
    a.editorCol === b.editorCol
  );
}

function rowBackground(s: SlotRow): string | undefined {
  if (s.status === 'inserted') return 'var(--surface-grid-inserted)';
  if (s.status === 'deleted') return 'var(--surface-grid-deleted)';
  if (s.selected) return 'var(--surface-grid-selected)';
  if (s.highlight) return `var(--surface-hl-${s.highlight})`;
  return undefined;
}

function setAttr(el: Element, name: string, value: string | null) {
  if (value === null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function setClass(el: Element, name: string) {
  if (el.className !== name) el.className = name;
}

// Puts the cell's content first in it (React's children, the editor and the reference button,
// come after it), or takes it out while the editor lies over the cell.
function setContent(cell: HTMLElement, kind: Kind | null, text: string) {
  let content = contents.get(cell);
  if (kind === null) {
    if (content?.node.parentNode === cell) cell.removeChild(content.node);
    return;
  }
  if (!content || content.kind !== kind) {
    let node = content?.spare[kind];
    if (!node) {
      node = kind === 'text' ? document.createTextNode(text) : document.createElement('span');
      if (node instanceof HTMLElement) node.className = kind === 'null' ? NULL_CHIP_CLASS : PLACEHOLDER_CLASS;
    }
    if (content?.node.parentNode === cell) cell.replaceChild(node, content.node);
    const spare = content?.spare ?? {};
    if (content) spare[content.kind] = content.node;
    content = { node, kind, spare };
    contents.set(cell, content);
  }
  if (content.node instanceof Text) {
    if (content.node.data !== text) content.node.data = text;
  } else if (content.node.textContent !== text) content.node.textContent = text;
  if (content.node.parentNode !== cell) cell.insertBefore(content.node, cell.firstChild);
}

function paintCell(cell: HTMLElement, i: number, s: SlotRow, scope: PaintScope) {
  const { layout } = scope;
  const c = layout.cols[i];
  const value: Cell | undefined = s.row[c];
  const isNull = value === null || value === undefined;
  const placeholder = isNull ? scope.placeholder?.(s.rowIndex, c) : null;
  const width = layout.widths[i];
  const editing = s.editorCol === c;
  let className = layout.cellClass[i];
  if (isNull ? (placeholder ? mayOverflow(placeholder, width, true) : width < NULL_CHIP_FITS) : mayOverflow(value, width)) {
    className += ' brume-grid-clip';
  }
  if (scope.isCellEdited?.(s.rowIndex, c)) className += ' brume-grid-pending';
  if (s.activeCol === c) className += ' brume-grid-active';
  // The editor lies over its cell.
  if (editing) className += ' relative';
  setClass(cell, className);
  setAttr(cell, 'data-r', String(s.rowIndex));
  if (editing) setContent(cell, null, '');
  else if (!isNull) setContent(cell, 'text', value.length > MAX_CELL_CHARS ? value.slice(0, MAX_CELL_CHARS) : value);
  else if (placeholder) setContent(cell, 'placeholder', placeholder);
  else setContent(cell, 'null', 'NULL');
  const fk = layout.fkTitle[c];
  const button = fk ? cell.querySelector<HTMLElement>(':scope > [data-fk]') : null;
  if (button) {
    const hidden = isNull || editing;
    if (button.hidden !== hidden) button.hidden = hidden;
    if (!hidden) {
      setAttr(button, 'title', `Jump to ${fk} = ${value} (${keyLabel('⌘Click')})`);
      setAttr(button, 'aria-label', `Jump to ${fk} = ${value}`);
    }
  }
}

// How a slot is written: in full; held, left as it is (a slot out of view while the window
// moves fast: the overscan's rows are replaced before anyone sees them, so writing them is a
// frame's work for nothing; a held slot still shows the row it showed, in that row's place
// outside the window, since every position has a slot of its own, so a scroll the compositor
// shows ahead of the page sees right rows or none); or, for a slot in view while the window
// moves fast, its place and the row's states only, with its cells hidden while the strips
// show its texts (see stripPainter).
export type PaintMode = 'full' | 'hold' | 'fast';

// Whether a row shows states of its own cells or row number (the active cell, a pending edit,
// the selection's tint): the strips show texts only, so such a row is written in full.
function marksCells(s: SlotRow, scope: PaintScope): boolean {
  if (s.selected || s.activeCol >= 0 || s.editorCol >= 0) return true;
  const { isCellEdited, layout } = scope;
  if (!isCellEdited) return false;
  for (let i = 0; i < layout.pinnedCount; i++) if (isCellEdited(s.rowIndex, layout.cols[i])) return true;
  return scope.shown.some((i) => isCellEdited(s.rowIndex, layout.cols[i]));
}

// Writes one half of a slot and says how the slot now stands: 'full' when it shows its row
// whole (also when it already did), else the mode it was left in.
export function paintRow(el: HTMLElement, part: 'main' | 'pinned', s: SlotRow, scope: PaintScope, mode: PaintMode = 'full'): PaintMode {
  if (mode === 'fast' && marksCells(s, scope)) mode = 'full';
  const last = written.get(el);
  if (last && last.scope === scope && sameSlot(last.slot, s) && (!last.fast || mode === 'fast')) return last.fast ? 'fast' : 'full';
  if (mode === 'hold') return 'hold';
  const fast = mode === 'fast';
  written.set(el, { scope, slot: s, fast });
  const main = part === 'main';
  const bg = rowBackground(s);
  const striped = !bg && s.position % 2 === 1;
  // By `top`, not a transform: a transform per row is a property node per row to update and
  // layerize every frame, where moving a row whose layout is contained costs next to nothing.
  const top = `${main ? s.top : s.top - HEADER_HEIGHT}px`;
  if (el.style.top !== top) el.style.top = top;
  const rowBg = bg ?? (striped ? 'var(--surface-grid-stripe)' : '');
  if (el.style.getPropertyValue('--row-bg') !== rowBg) el.style.setProperty('--row-bg', rowBg);
  setAttr(el, 'data-stripe', striped ? 'true' : null);
  const state = `${s.status === 'deleted' ? ' text-fg-subtle line-through' : ''}${fast ? ' brume-grid-fast' : ''}`;
  const cells = el.children;
  const { layout } = scope;
  if (main) {
    setClass(el, `brume-grid-row brume-grid-main${state}`);
    setAttr(el, 'aria-rowindex', String(s.position + 2));
    setAttr(el, 'aria-selected', s.selected ? 'true' : null);
    setAttr(el, 'data-row', String(s.rowIndex));
    if (!fast) scope.shown.forEach((i, k) => paintCell(cells[k] as HTMLElement, i, s, scope));
    return mode;
  }
  setClass(el, `brume-grid-row brume-grid-pinrow${state}`);
  setAttr(el, 'data-tint', bg ? '' : null);
  if (fast) return mode;
  const number = cells[0] as HTMLElement;
  setClass(number, NUMBER_CLASS[(s.activeCol >= 0 ? 1 : 0) + (s.selected ? 2 : 0)]);
  setAttr(number, 'data-rownum', String(s.rowIndex));
  const text = number.firstChild;
  if (!(text instanceof Text)) number.textContent = s.rowNumber;
  else if (text.data !== s.rowNumber) text.data = s.rowNumber;
  for (let i = 0; i < layout.pinnedCount; i++) paintCell(cells[i + 1] as HTMLElement, i, s, scope);
  return mode;
}
