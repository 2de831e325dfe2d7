// Staged edits of a table page: edited cells by loaded row index, deleted rows and inserted
// rows. Row indexes at or beyond the loaded rows address inserted rows.

import type { Cell, CellMap, ChangeSet, Column, TableData } from '@/api/gen/types';
import { dialectKind, quoteIdent, sqlLiteral, type SqlDialect } from '@/lib/sqlTextTools';

export interface Staged {
  edits: ReadonlyMap<number, ReadonlyMap<number, Cell>>;
  deleted: ReadonlySet<number>;
  inserted: readonly ReadonlyMap<number, Cell>[];
}

export const EMPTY_STAGED: Staged = { edits: new Map(), deleted: new Set(), inserted: [] };

export function pendingCount(s: Staged): number {
  let edited = 0;
  for (const r of s.edits.keys()) if (!s.deleted.has(r)) edited++;
  return s.deleted.size + s.inserted.length + edited;
}

export function editCell(s: Staged, loaded: readonly (readonly Cell[])[], r: number, c: number, value: Cell): Staged {
  if (r >= loaded.length) {
    const i = r - loaded.length;
    if (i >= s.inserted.length) return s;
    const inserted = [...s.inserted];
    inserted[i] = new Map(inserted[i]).set(c, value);
    return { ...s, inserted };
  }
  const base = loaded[r][c] ?? null;
  const cells = new Map(s.edits.get(r));
  if (value === base) cells.delete(c);
  else cells.set(c, value);
  const edits = new Map(s.edits);
  if (cells.size) edits.set(r, cells);
  else edits.delete(r);
  return { ...s, edits };
}

// Shared with the collection tab, whose new rows are document texts.
export function toggleDelete<S extends { deleted: ReadonlySet<number>; inserted: readonly unknown[] }>(s: S, loadedCount: number, targets: readonly number[]): S {
  const dropInserted = new Set(targets.filter((r) => r >= loadedCount).map((r) => r - loadedCount));
  const inserted = (dropInserted.size ? s.inserted.filter((_, i) => !dropInserted.has(i)) : s.inserted) as S['inserted'];
  const loadedTargets = targets.filter((r) => r < loadedCount);
  if (loadedTargets.length === 0) return { ...s, inserted };
  const deleted = new Set(s.deleted);
  const restore = loadedTargets.every((r) => deleted.has(r));
  for (const r of loadedTargets) {
    if (restore) deleted.delete(r);
    else deleted.add(r);
  }
  return { ...s, inserted, deleted };
}

export function addInserted(s: Staged, row: ReadonlyMap<number, Cell> = new Map()): Staged {
  return { ...s, inserted: [...s.inserted, row] };
}

export function mergedRows(loaded: readonly (readonly Cell[])[], s: Staged, columnCount: number): (readonly Cell[])[] {
  const out: (readonly Cell[])[] = loaded.map((row, r) => {
    const cells = s.edits.get(r);
    if (!cells) return row;
    const copy = [...row];
    for (const [c, v] of cells) copy[c] = v;
    return copy;
  });
  for (const ins of s.inserted) {
    const row: Cell[] = new Array(columnCount).fill(null);
    for (const [c, v] of ins) row[c] = v;
    out.push(row);
  }
  return out;
}

// The row as loaded: a commit applies only while the row still holds these values.
export function loadedOf(data: TableData, row: readonly Cell[]): CellMap {
  const out: CellMap = {};
  data.columns.forEach((col, c) => {
    out[col.name] = row[c] ?? null;
  });
  return out;
}

function keyOf(data: TableData, row: readonly Cell[]): CellMap {
  const key: CellMap = {};
  for (const name of data.primaryKey ?? []) {
    const c = data.columns.findIndex((col) => col.name === name);
    if (c >= 0) key[name] = row[c] ?? null;
  }
  return key;
}

export function buildChangeSet(data: TableData, schema: string, table: string, s: Staged): ChangeSet {
  const updates = [...s.edits.entries()]
    .filter(([r]) => !s.deleted.has(r))
    .sort(([a], [b]) => a - b)
    .map(([r, cells]) => {
      const values: CellMap = {};
      for (const [c, v] of cells) values[data.columns[c].name] = v;
      return { key: keyOf(data, data.rows[r]), values, loaded: loadedOf(data, data.rows[r]) };
    });
  const deletes = [...s.deleted].sort((a, b) => a - b).map((r) => loadedOf(data, data.rows[r]));
  const inserts = s.inserted.map((ins) => {
    const obj: CellMap = {};
    for (const [c, v] of [...ins.entries()].sort(([a], [b]) => a - b)) obj[data.columns[c].name] = v;
    return obj;
  });
  return { schema, table, primaryKey: data.primaryKey ?? [], updates, inserts, deletes };
}

// A copy of a row for insertion; generated keys stay unset so the database fills them.
// canCopy: a column whose value may be staged as its text (binary cells shown as 0x… may not).
export function duplicateOf(
  columns: readonly Column[],
  primaryKey: readonly string[],
  autoIncrement: ReadonlySet<string>,
  row: readonly Cell[],
  canCopy: (column: Column) => boolean = () => true,
): Map<number, Cell> {
  const single = primaryKey.length === 1 ? columns.find((c) => c.name === primaryKey[0]) : undefined;
  const skipKey = single && /int|serial/i.test(single.type) ? single.name : null;
  const copy = new Map<number, Cell>();
  columns.forEach((c, i) => {
    if (autoIncrement.has(c.name) || c.name === skipKey || !canCopy(c)) return;
    copy.set(i, row[i] ?? null);
  });
  return copy;
}

export function buildUpdateSql(
  dialect: SqlDialect,
  database: string,
  schema: string,
  table: string,
  columns: readonly Column[],
  primaryKey: readonly string[],
  row: readonly Cell[],
): string {
  const q = (n: string) => quoteIdent(dialect, n);
  const qualify = !!schema && schema !== 'main' && (dialectKind(dialect) === 'postgres' || schema !== database);
  const target = qualify ? `${q(schema)}.${q(table)}` : q(table);
  const keyCols = columns.map((c, i) => ({ c, i })).filter(({ c }) => primaryKey.includes(c.name));
  const where = keyCols.length ? keyCols : columns.map((c, i) => ({ c, i }));
  let set = columns.map((c, i) => ({ c, i })).filter(({ c }) => !primaryKey.includes(c.name));
  if (set.length === 0) set = columns.map((c, i) => ({ c, i }));
  const assignments = set.map(({ c, i }) => `${q(c.name)} = ${sqlLiteral(dialect, row[i] ?? null, c.type)}`).join(', ');
  const conditions = where
    .map(({ c, i }) => (row[i] === null || row[i] === undefined ? `${q(c.name)} IS NULL` : `${q(c.name)} = ${sqlLiteral(dialect, row[i], c.type)}`))
    .join(' AND ');
  return `UPDATE ${target} SET ${assignments}${conditions ? ` WHERE ${conditions}` : ''};`;
}
