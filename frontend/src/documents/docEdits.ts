// Staged edits of the collection tab: cell edits, whole-document edits, deletions and new
// documents, addressed by row index within the loaded page, and the change set they commit.
import type { Cell, DocChangeSet, DocPage } from '@/api/gen/types';

export interface DocEdits {
  cells: ReadonlyMap<number, ReadonlyMap<number, Cell>>;
  docs: ReadonlyMap<number, string>;
  deleted: ReadonlySet<number>;
  inserts: readonly string[];
}

export const NO_EDITS: DocEdits = { cells: new Map(), docs: new Map(), deleted: new Set(), inserts: [] };

export const NEW_DOCUMENT = '{\n  \n}';

export function pendingCount(e: DocEdits): number {
  const rows = new Set([...e.cells.keys(), ...e.docs.keys()]);
  let n = 0;
  for (const r of rows) if (!e.deleted.has(r)) n++;
  return n + e.deleted.size + e.inserts.length;
}

// A cell may be edited in the grid when its row is loaded and not edited as a whole, the
// column is not _id and the text is no document or array.
export function canEditCell(page: DocPage, e: DocEdits, row: number, col: number): boolean {
  if (row >= page.rows.length || e.docs.has(row)) return false;
  if (page.columns[col]?.name === '_id') return false;
  const text = cellAt(page, e, row, col) ?? '';
  return !/^\s*[[{]/.test(text);
}

export function cellAt(page: DocPage, e: DocEdits, row: number, col: number): Cell {
  const edited = e.cells.get(row);
  if (edited?.has(col)) return edited.get(col) ?? null;
  return page.rows[row]?.[col] ?? null;
}

export function editCell(page: DocPage, e: DocEdits, row: number, col: number, value: Cell): DocEdits {
  const cells = new Map(e.cells);
  const rowEdits = new Map(cells.get(row) ?? []);
  if (value === (page.rows[row]?.[col] ?? null)) rowEdits.delete(col);
  else rowEdits.set(col, value);
  if (rowEdits.size) cells.set(row, rowEdits);
  else cells.delete(row);
  return { ...e, cells };
}

// Text typed into the panel: a loaded row's document edit (dropping its cell edits), or an insert's text.
export function editDoc(page: DocPage, e: DocEdits, row: number, text: string): DocEdits {
  const loaded = page.rows.length;
  if (row >= loaded) {
    const inserts = [...e.inserts];
    inserts[row - loaded] = text;
    return { ...e, inserts };
  }
  const docs = new Map(e.docs);
  const cells = new Map(e.cells);
  cells.delete(row);
  if (text === page.docs[row]) docs.delete(row);
  else docs.set(row, text);
  return { ...e, docs, cells };
}

// The panel's reset: drops an insert, or a loaded row's document and cell edits.
export function resetRow(page: DocPage, e: DocEdits, row: number): DocEdits {
  const loaded = page.rows.length;
  if (row >= loaded) return { ...e, inserts: e.inserts.filter((_, i) => i !== row - loaded) };
  const docs = new Map(e.docs);
  const cells = new Map(e.cells);
  docs.delete(row);
  cells.delete(row);
  return { ...e, docs, cells };
}

// The grid's delete toggle: inserts among the rows go away; loaded rows are all marked, or
// all unmarked when every one of them already was.
export function toggleDelete(page: DocPage, e: DocEdits, rows: number[]): DocEdits {
  const loaded = page.rows.length;
  const dropped = new Set(rows.filter((r) => r >= loaded).map((r) => r - loaded));
  const inserts = e.inserts.filter((_, i) => !dropped.has(i));
  const own = rows.filter((r) => r < loaded);
  const deleted = new Set(e.deleted);
  const all = own.length > 0 && own.every((r) => deleted.has(r));
  for (const r of own) {
    if (all) deleted.delete(r);
    else deleted.add(r);
  }
  return { ...e, inserts, deleted };
}

export function rowStatus(page: DocPage, e: DocEdits, row: number): 'inserted' | 'deleted' | undefined {
  if (row >= page.rows.length) return 'inserted';
  return e.deleted.has(row) ? 'deleted' : undefined;
}

// The first cell of an insert's grid row: its text on one line.
export function insertRowText(text: string): string {
  return text.replace(/\s+/g, ' ').trim() || '{ }';
}

const NUMBER = /^-?\d+(\.\d+)?$/;
const PLAIN_KEY = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

function numericType(type: string): boolean {
  return /int|double|decimal|number|long/i.test(type);
}

// A cell edit as the panel previews it: null, a number or boolean where the column's type
// says so, else a string.
function previewValue(value: Cell, type: string): unknown {
  if (value === null) return null;
  const t = value.trim();
  if (numericType(type) && NUMBER.test(t)) return Number(t);
  if (/bool/i.test(type) && (t === 'true' || t === 'false')) return t === 'true';
  return value;
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The document text with the row's cell edits shown in it (display only).
export function previewCellEdits(doc: string, page: DocPage, edits: ReadonlyMap<number, Cell> | undefined): string {
  if (!edits || edits.size === 0) return doc;
  try {
    const parsed: unknown = JSON.parse(doc);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const obj = parsed as Record<string, unknown>;
      for (const [col, value] of edits) {
        const column = page.columns[col];
        if (column) obj[column.name] = previewValue(value, column.type);
      }
      return JSON.stringify(obj, null, 2);
    }
  } catch {
    /* shell text: patched line by line below */
  }
  let text = doc;
  for (const [col, value] of edits) {
    const column = page.columns[col];
    if (!column) continue;
    const shown = previewValue(value, column.type);
    const valueText = shown === null ? 'null' : typeof shown === 'string' ? JSON.stringify(shown) : String(shown);
    const name = escapeRegExp(column.name);
    const line = new RegExp(`^([ \\t]{2}(?:${name}|"${name}")\\s*:\\s*)[^{}\\[\\]\\n]*?(,?)$`, 'm');
    if (line.test(text)) {
      text = text.replace(line, (_m, head: string, comma: string) => `${head}${valueText}${comma}`);
      continue;
    }
    const close = text.lastIndexOf('}');
    if (close < 0) continue;
    const before = text.slice(0, close).replace(/\s+$/, '');
    const key = PLAIN_KEY.test(column.name) ? column.name : JSON.stringify(column.name);
    const sep = before.endsWith('{') || before.endsWith(',') ? '' : ',';
    text = `${before}${sep}\n  ${key}: ${valueText}\n${text.slice(close)}`;
  }
  return text;
}

export function buildChanges(collection: string, page: DocPage, e: DocEdits): DocChangeSet {
  const updates: DocChangeSet['updates'] = [];
  for (const [row, doc] of e.docs) {
    if (e.deleted.has(row)) continue;
    updates.push({ id: page.ids[row] ?? '', set: {}, unset: [], doc, orig: page.docs[row] ?? '' });
  }
  for (const [row, cells] of e.cells) {
    if (e.deleted.has(row) || e.docs.has(row)) continue;
    const set: DocChangeSet['updates'][number]['set'] = {};
    for (const [col, text] of cells) {
      const column = page.columns[col];
      if (column) set[column.name] = { text, type: column.type };
    }
    updates.push({ id: page.ids[row] ?? '', set, unset: [], doc: '', orig: '' });
  }
  const deletes = [...e.deleted].sort((a, b) => a - b).map((r) => page.ids[r] ?? '');
  return { collection, updates, inserts: [...e.inserts], deletes, restores: [] };
}
