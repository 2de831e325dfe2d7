// Staged edits of a collection page: edited cells and whole edited documents by loaded row
// index, rows marked for deletion, and new documents as text. Row indexes at or beyond the
// loaded rows address the new documents.
import type { DocChangeSet, DocPage, DocUpdate } from '@/api/gen/types';
import { formatCount } from '@/lib/format';
import { toggleDelete } from '@/table/stagedEdits';
import { docTitle } from './collectionModel';
import type { DocStatus } from './DocumentPanel';

export interface DocStaged {
  cells: ReadonlyMap<number, ReadonlyMap<number, string | null>>;
  docs: ReadonlyMap<number, string>;
  deleted: ReadonlySet<number>;
  inserted: readonly string[];
}

export const NO_EDITS: DocStaged = { cells: new Map(), docs: new Map(), deleted: new Set(), inserted: [] };

export const NEW_DOCUMENT = '{\n  \n}';

const plural = (n: number) => (n === 1 ? '' : 's');

export function pendingCount(s: DocStaged): number {
  const edited = new Set([...s.cells.keys(), ...s.docs.keys()]);
  let n = 0;
  for (const r of edited) if (!s.deleted.has(r)) n++;
  return n + s.deleted.size + s.inserted.length;
}

export function pendingText(n: number): string {
  return `${formatCount(n)} pending change${plural(n)}`;
}

export function savedDetail(affected: number): string {
  return `${formatCount(affected)} document${plural(affected)} affected`;
}

const nested = (text: string | null | undefined) => /^\s*[{[]/.test(text ?? '');

// Nested values and the _id are edited as whole documents in the panel.
export function canEditCell(page: DocPage, s: DocStaged, r: number, c: number): boolean {
  if (r >= page.rows.length || s.docs.has(r)) return false;
  if (page.columns[c]?.name === '_id') return false;
  const current = s.cells.get(r)?.has(c) ? s.cells.get(r)!.get(c) : page.rows[r][c];
  return !nested(current);
}

export function editCell(s: DocStaged, page: DocPage, r: number, c: number, text: string | null): DocStaged {
  if (r >= page.rows.length) return s;
  const row = new Map(s.cells.get(r));
  if (text === (page.rows[r][c] ?? null)) row.delete(c);
  else row.set(c, text);
  const cells = new Map(s.cells);
  if (row.size) cells.set(r, row);
  else cells.delete(r);
  return { ...s, cells };
}

// Text typed in the panel: a loaded row's whole document, or a new document's text.
export function editDoc(s: DocStaged, page: DocPage | null, r: number, text: string): DocStaged {
  const loaded = page?.rows.length ?? 0;
  if (r >= loaded) {
    const i = r - loaded;
    if (i >= s.inserted.length) return s;
    const inserted = [...s.inserted];
    inserted[i] = text;
    return { ...s, inserted };
  }
  const docs = new Map(s.docs);
  if (text === page!.docs[r]) docs.delete(r);
  else docs.set(r, text);
  const cells = new Map(s.cells);
  cells.delete(r);
  return { ...s, docs, cells };
}

export function resetDoc(s: DocStaged, loaded: number, r: number): DocStaged {
  if (r >= loaded) return { ...s, inserted: s.inserted.filter((_, i) => i !== r - loaded) };
  const docs = new Map(s.docs);
  const cells = new Map(s.cells);
  docs.delete(r);
  cells.delete(r);
  return { ...s, docs, cells };
}

export function toggleDocDelete(s: DocStaged, loaded: number, rows: readonly number[]): DocStaged {
  return toggleDelete(s, loaded, rows);
}

export function addDoc(s: DocStaged): DocStaged {
  return { ...s, inserted: [...s.inserted, NEW_DOCUMENT] };
}

// The grid's rows: loaded rows with their cell edits, then one row per new document whose
// first cell is its text on one line (only when the page has columns to show it in).
export function gridRows(page: DocPage, s: DocStaged): (string | null)[][] {
  const rows = page.rows.map((row, r) => {
    const edits = s.cells.get(r);
    if (!edits) return row;
    const copy = [...row];
    for (const [c, v] of edits) copy[c] = v;
    return copy;
  });
  if (page.columns.length === 0) return rows;
  for (const text of s.inserted) {
    const row: (string | null)[] = new Array(page.columns.length).fill(null);
    row[0] = text.replace(/\s+/g, ' ').trim() || '{ }';
    rows.push(row);
  }
  return rows;
}

export function rowStatus(s: DocStaged, loaded: number, r: number): 'inserted' | 'deleted' | undefined {
  if (r >= loaded) return 'inserted';
  return s.deleted.has(r) ? 'deleted' : undefined;
}

export function isCellEdited(s: DocStaged, r: number, c: number): boolean {
  return s.docs.has(r) || !!s.cells.get(r)?.has(c);
}

export interface PanelView {
  doc: string | null;
  title: string;
  status: DocStatus;
}

export function panelView(page: DocPage | null, s: DocStaged, pageIndex: number, r: number | null): PanelView {
  if (r === null) return { doc: null, title: '', status: null };
  const loaded = page?.rows.length ?? 0;
  if (r >= loaded) return { doc: s.inserted[r - loaded] ?? null, title: `New document #${r - loaded + 1}`, status: 'inserted' };
  const p = page!;
  const title = docTitle(p, pageIndex, r);
  const edits = s.cells.get(r);
  let doc = s.docs.get(r) ?? p.docs[r] ?? null;
  if (!s.docs.has(r) && edits && doc !== null) doc = previewCellEdits(doc, p, edits);
  const status: DocStatus = s.deleted.has(r) ? 'deleted' : s.docs.has(r) || edits ? 'edited' : null;
  return { doc, title, status };
}

const NUMBER = /^-?\d+(\.\d+)?$/;
const PLAIN_KEY = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

type Typed = { kind: 'null' } | { kind: 'raw'; text: string; value: number | boolean } | { kind: 'string'; text: string };

function typedCell(text: string | null, type: string): Typed {
  if (text === null) return { kind: 'null' };
  const t = text.trim();
  if (NUMBER.test(t) && /int|double|decimal|number|long/i.test(type)) return { kind: 'raw', text: t, value: Number(t) };
  if ((t === 'true' || t === 'false') && /bool/i.test(type)) return { kind: 'raw', text: t, value: t === 'true' };
  return { kind: 'string', text };
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// What the document will look like with the cell edits, for the panel only: the commit sends
// the cells themselves, typed on the server.
export function previewCellEdits(doc: string, page: DocPage, edits: ReadonlyMap<number, string | null>): string {
  let obj: unknown;
  try {
    obj = JSON.parse(doc);
  } catch {
    obj = null;
  }
  if (obj && typeof obj === 'object' && !Array.isArray(obj)) {
    const out = obj as Record<string, unknown>;
    for (const [c, text] of edits) {
      const col = page.columns[c];
      if (!col) continue;
      const v = typedCell(text, col.type);
      out[col.name] = v.kind === 'null' ? null : v.kind === 'raw' ? v.value : v.text;
    }
    return JSON.stringify(out, null, 2);
  }
  let lines = doc.split('\n');
  for (const [c, text] of edits) {
    const col = page.columns[c];
    if (!col) continue;
    const v = typedCell(text, col.type);
    const value = v.kind === 'null' ? 'null' : v.kind === 'raw' ? v.text : JSON.stringify(v.text);
    const name = escapeRe(col.name);
    const member = new RegExp(`^([ \\t]{2}(?:${name}|"${name}")\\s*:\\s*)[^{}\\[\\]\\r\\n]*?(,?)\\s*$`);
    const at = lines.findIndex((l) => member.test(l));
    if (at >= 0) {
      lines[at] = lines[at].replace(member, (_, head: string, comma: string) => `${head}${value}${comma}`);
      continue;
    }
    const key = PLAIN_KEY.test(col.name) ? col.name : JSON.stringify(col.name);
    const text2 = lines.join('\n');
    const close = text2.lastIndexOf('}');
    if (close < 0) continue;
    const before = text2.slice(0, close).replace(/\s+$/, '');
    const sep = before.endsWith('{') || before.endsWith(',') ? '' : ',';
    lines = `${before}${sep}\n  ${key}: ${value}\n${text2.slice(close)}`.split('\n');
  }
  return lines.join('\n');
}

// The change set of the staged edits: whole documents first, then single cells.
export function buildDocChangeSet(page: DocPage, collection: string, s: DocStaged): DocChangeSet {
  const live = (r: number) => !s.deleted.has(r);
  const byRow = <T,>(m: ReadonlyMap<number, T>) => [...m.entries()].filter(([r]) => live(r)).sort(([a], [b]) => a - b);
  const updates: DocUpdate[] = byRow(s.docs).map(([r, doc]) => ({ id: page.ids[r], set: {}, unset: [], doc, orig: page.docs[r] ?? '' }));
  for (const [r, cells] of byRow(s.cells)) {
    if (s.docs.has(r)) continue;
    const set: DocUpdate['set'] = {};
    for (const [c, text] of cells) set[page.columns[c].name] = { text, type: page.columns[c].type };
    updates.push({ id: page.ids[r], set, unset: [], doc: '', orig: page.docs[r] ?? '' });
  }
  // Each changed document goes with its text as loaded: the commit refuses one changed since.
  const deleted = [...s.deleted].sort((a, b) => a - b);
  const deletes = deleted.map((r) => page.ids[r]);
  const deletedDocs = deleted.map((r) => page.docs[r] ?? '');
  return { collection, updates, inserts: [...s.inserted], deletes, deletedDocs, restores: [] };
}
