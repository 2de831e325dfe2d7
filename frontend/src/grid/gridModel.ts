// The grid's pure logic: column facts and widths, column order, client sorting, selection
// statistics. Everything here runs once per column list or per user action, never per cell.

import type { Cell, Column } from '@/api/gen/types';
import { isJsonType, isNumericType } from '@/lib/sqlTextTools';

export type Row = readonly Cell[];

export interface ColumnFacts {
  numeric: boolean;
  json: boolean;
  shownType: string;
}

export const ROW_NUMBER_WIDTH = 52;
export const HEADER_HEIGHT = 30;
export const MIN_COLUMN_WIDTH = 48;
export const MAX_COLUMN_WIDTH = 2400;
export const MAX_CELL_CHARS = 300;

export function rowHeightOf(density: string): number {
  return density === 'comfortable' ? 34 : 26;
}

export function shownType(type: string): string {
  const t = type.trim().toLowerCase();
  if (t === 'timestamp with time zone') return 'timestamptz';
  if (t === 'timestamp without time zone') return 'timestamp';
  return type;
}

export function columnFacts(columns: readonly Column[]): ColumnFacts[] {
  return columns.map((c) => ({ numeric: isNumericType(c.type), json: isJsonType(c.type), shownType: shownType(c.type) }));
}

// Widths from the header text and a sample of the first 60 rows.
export function initialWidths(columns: readonly Column[], rows: readonly Row[], facts: readonly ColumnFacts[]): number[] {
  const sample = rows.slice(0, 60);
  return columns.map((c, i) => {
    const header = c.name.length * 7 + Math.min(facts[i].shownType.length, 13) * 6.4 + (c.primaryKey ? 18 : 0) + 32;
    let longest = 0;
    for (const row of sample) {
      const v = row[i];
      longest = Math.max(longest, v === null || v === undefined ? 4 : Math.min(v.length, 48));
    }
    return Math.round(Math.min(380, Math.max(72, header, longest * 7.3 + 26)));
  });
}

// Spare room is shared out in proportion to the widths; the last column takes the remainder.
export function spreadWidths(widths: readonly number[], containerWidth: number): number[] {
  const sum = widths.reduce((a, b) => a + b, 0);
  const room = containerWidth - ROW_NUMBER_WIDTH;
  if (widths.length === 0 || sum >= room || sum <= 0) return [...widths];
  const spare = room - sum;
  const out = widths.map((w) => w + Math.floor((spare * w) / sum));
  const given = out.reduce((a, b) => a + b, 0) - sum;
  out[out.length - 1] += spare - given;
  return out;
}

export interface ColumnOrder {
  order: number[];
  pinnedCount: number;
}

// Hidden columns go (unless none would remain); pinned ones lead in their pinned order.
export function columnOrder(columns: readonly Column[], hidden: ReadonlySet<string> | undefined, pinned: readonly string[] | undefined): ColumnOrder {
  let shown = columns.map((_, i) => i);
  if (hidden && hidden.size) {
    const kept = shown.filter((i) => !hidden.has(columns[i].name));
    if (kept.length) shown = kept;
  }
  if (!pinned || pinned.length === 0) return { order: shown, pinnedCount: 0 };
  const lead: number[] = [];
  for (const name of pinned) {
    for (const i of shown) if (columns[i].name === name && !lead.includes(i)) lead.push(i);
  }
  return { order: [...lead, ...shown.filter((i) => !lead.includes(i))], pinnedCount: lead.length };
}

const collator = new Intl.Collator(undefined, { numeric: false, sensitivity: 'variant' });

// Nulls first; numbers as numbers in numeric columns; text by locale.
export function compareCells(a: Cell | undefined, b: Cell | undefined, numeric: boolean): number {
  const an = a === null || a === undefined;
  const bn = b === null || b === undefined;
  if (an || bn) return an && bn ? 0 : an ? -1 : 1;
  if (numeric) {
    const x = Number(a);
    const y = Number(b);
    if (Number.isFinite(x) && Number.isFinite(y)) return x < y ? -1 : x > y ? 1 : 0;
  }
  return collator.compare(a!, b!);
}

export type SortState = { column: number; desc: boolean } | null;

// Ascending, then descending, then unsorted; another column starts ascending.
export function nextSort(current: SortState, column: number): SortState {
  if (!current || current.column !== column) return { column, desc: false };
  return current.desc ? null : { column, desc: true };
}

// Row indexes from the anchor's displayed position to the target's, inclusive.
export function rangeOf(order: readonly number[], position: Int32Array, from: number, to: number): number[] {
  const a = position[from];
  const b = position[to];
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  return order.slice(lo, hi + 1);
}

// Displayed position by row index.
// Plain loops: these run over every row when a result is shown (Array.from with a mapping
// function costs several times more).
export function positionsOf(order: readonly number[], rowCount: number): Int32Array {
  const pos = new Int32Array(rowCount).fill(-1);
  for (let p = 0; p < order.length; p++) pos[order[p]] = p;
  return pos;
}

export function identityOrder(rowCount: number): number[] {
  const order = new Array<number>(rowCount);
  for (let i = 0; i < rowCount; i++) order[i] = i;
  return order;
}

export interface SelectionStats {
  column: string;
  rowCount: number;
  nonNull: number;
  numericCount: number;
  sum: number;
  avg: number;
  min: number;
  max: number;
}

const NUMERIC_TEXT = /^[+-]?(?:\d+(?:\.\d+)?|\.\d+)(?:[eE][+-]?\d+)?$/;

export function selectionStats(rows: readonly Row[], selected: Iterable<number>, column: number, name: string): SelectionStats | null {
  let rowCount = 0;
  let nonNull = 0;
  let numericCount = 0;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  for (const r of selected) {
    const row = rows[r];
    if (!row) continue;
    rowCount++;
    const v = row[column];
    if (v === null || v === undefined) continue;
    nonNull++;
    const t = v.trim();
    if (!NUMERIC_TEXT.test(t)) continue;
    const n = Number(t);
    if (!Number.isFinite(n)) continue;
    numericCount++;
    sum += n;
    if (n < min) min = n;
    if (n > max) max = n;
  }
  if (rowCount < 2) return null;
  return {
    column: name,
    rowCount,
    nonNull,
    numericCount,
    sum,
    avg: numericCount ? sum / numericCount : 0,
    min: numericCount ? min : 0,
    max: numericCount ? max : 0,
  };
}

const small = new Intl.NumberFormat('en-US', { maximumFractionDigits: 4 });
const usual = new Intl.NumberFormat('en-US', { maximumFractionDigits: 2 });

export function formatStat(n: number): string {
  if (!Number.isFinite(n)) return '0';
  const m = Math.abs(n);
  if (m < 1e-9) return '0';
  if (m < 0.01) return small.format(n);
  const text = usual.format(n);
  return text === '-0' ? '0' : text;
}

export function cellText(v: Cell | undefined): string {
  return v === null || v === undefined ? 'NULL' : v;
}
