// Text forms of rows for the clipboard: TSV, JSON, CSV, Markdown and value lists.

import type { Column } from '@/api/gen/types';
import { csvRow } from '@/lib/sqlTextTools';
import { cellText, type Row } from './gridModel';

// Shown columns in shown order; NULL written out.
export function rowsToTsv(order: readonly number[], rows: readonly Row[]): string {
  return rows.map((row) => order.map((c) => cellText(row[c])).join('\t')).join('\n');
}

export function valuesToLines(values: readonly (string | null | undefined)[]): string {
  return values.map(cellText).join('\n');
}

function rowObject(columns: readonly Column[], row: Row): Record<string, string | null> {
  const obj: Record<string, string | null> = {};
  columns.forEach((c, i) => (obj[c.name] = row[i] ?? null));
  return obj;
}

export function rowsToJson(columns: readonly Column[], rows: readonly Row[]): string {
  const objects = rows.map((r) => rowObject(columns, r));
  return JSON.stringify(objects.length === 1 ? objects[0] : objects, null, 2);
}

// One row has no header line; several have one.
export function rowsToCsv(columns: readonly Column[], rows: readonly Row[]): string {
  const lines = rows.map((r) => csvRow(columns.map((_, i) => r[i] ?? null)));
  if (rows.length > 1) lines.unshift(csvRow(columns.map((c) => c.name)));
  return lines.join('\n');
}

function markdownCell(v: string | null | undefined): string {
  if (v === null || v === undefined) return '*NULL*';
  return v.replace(/\\/g, '\\\\').replace(/\|/g, '\\|').replace(/\r?\n/g, ' ');
}

export function rowsToMarkdownTable(columns: readonly Column[], rows: readonly Row[], numeric: readonly boolean[]): string {
  if (columns.length === 0) return '';
  const line = (cells: string[]) => '| ' + cells.join(' | ') + ' |';
  const out = [
    line(columns.map((c) => markdownCell(c.name))),
    line(columns.map((_, i) => (numeric[i] ? '---:' : '---'))),
    ...rows.map((r) => line(columns.map((_, i) => markdownCell(r[i])))),
  ];
  return out.join('\n');
}
