import { describe, expect, it } from 'vitest';
import type { DocPage } from '@/api/gen/types';
import {
  addDoc,
  buildDocChangeSet,
  canEditCell,
  editCell,
  editDoc,
  gridRows,
  isCellEdited,
  NEW_DOCUMENT,
  NO_EDITS,
  panelView,
  pendingCount,
  pendingText,
  previewCellEdits,
  resetDoc,
  rowStatus,
  savedDetail,
  toggleDocDelete,
} from './docEdits';

const col = (name: string, type: string) => ({ name, type, primaryKey: name === '_id', nullable: true });

const page: DocPage = {
  columns: [col('_id', 'int'), col('name', 'string'), col('qty', 'int'), col('tags', 'array')],
  rows: [
    ['1', 'ann', '3', '[ "a" ]'],
    ['2', 'bob', null, null],
    [null, 'cyd', '5', '{ x: 1 }'],
  ],
  docs: ["{\n  _id: 1,\n  name: 'ann',\n  qty: 3,\n  tags: [ 'a' ]\n}", "{\n  _id: 2,\n  name: 'bob'\n}", "{\n  name: 'cyd',\n  qty: 5,\n  tags: { x: 1 }\n}"],
  ids: ['{"$numberInt":"1"}', '{"$numberInt":"2"}', 'null'],
  hasMore: false,
  missing: [[], [2, 3], [0]],
};

describe('staged document edits', () => {
  it('counts edited rows once, deletions and new documents; deleted rows do not count as edited', () => {
    let s = editCell(NO_EDITS, page, 0, 1, 'ann2');
    s = editCell(s, page, 0, 2, '4');
    expect(pendingCount(s)).toBe(1);
    s = toggleDocDelete(s, 3, [1]);
    expect(pendingCount(s)).toBe(2);
    s = toggleDocDelete(s, 3, [0]);
    expect(pendingCount(s)).toBe(2);
    s = addDoc(editDoc(s, page, 2, '{ name: "x" }'));
    expect(pendingCount(s)).toBe(4);
    expect([pendingText(1), pendingText(4), savedDetail(1), savedDetail(1200)]).toEqual([
      '1 pending change',
      '4 pending changes',
      '1 document affected',
      '1,200 documents affected',
    ]);
  });

  it('an edit back to the loaded text removes it, and the row with it', () => {
    const s = editCell(editCell(NO_EDITS, page, 1, 2, '9'), page, 1, 2, null);
    expect(s.cells.size).toBe(0);
    expect(pendingCount(s)).toBe(0);
    const d = editDoc(editDoc(NO_EDITS, page, 0, '{ _id: 1 }'), page, 0, page.docs[0]);
    expect(d.docs.size).toBe(0);
  });

  it.each([
    ['a plain cell', 0, 1, true],
    ['a null cell', 1, 2, true],
    ['the _id', 0, 0, false],
    ['an array', 0, 3, false],
    ['a document', 2, 3, false],
    ['a new document row', 3, 1, false],
  ])('cell editing: %s', (_, r, c, ok) => {
    const s = addDoc(NO_EDITS);
    expect(canEditCell(page, s, r, c)).toBe(ok);
  });

  it('a whole-document edit replaces the cell edits and locks the row\'s cells', () => {
    let s = editCell(NO_EDITS, page, 0, 1, 'x');
    s = editDoc(s, page, 0, '{ _id: 1, name: "y" }');
    expect(s.cells.has(0)).toBe(false);
    expect(canEditCell(page, s, 0, 1)).toBe(false);
    expect(isCellEdited(s, 0, 2)).toBe(true);
    expect(resetDoc(s, 3, 0)).toMatchObject({ docs: new Map(), cells: new Map() });
  });

  it('marks two rows when one is marked, unmarks both the next time, and drops selected new documents', () => {
    let s = toggleDocDelete(NO_EDITS, 3, [0]);
    s = toggleDocDelete(s, 3, [0, 1]);
    expect([...s.deleted].sort()).toEqual([0, 1]);
    s = toggleDocDelete(s, 3, [0, 1]);
    expect(s.deleted.size).toBe(0);
    s = toggleDocDelete(addDoc(addDoc(NO_EDITS)), 3, [3]);
    expect(s.inserted).toHaveLength(1);
  });

  it('new documents follow the loaded rows in the grid, on one line', () => {
    const s = editDoc(addDoc(addDoc(editCell(NO_EDITS, page, 1, 1, 'bo'))), page, 4, '{\n  a:   1\n}');
    const rows = gridRows(page, editDoc(s, page, 3, '  \n '));
    expect(rows[1]).toEqual(['2', 'bo', null, null]);
    expect(rows.slice(3)).toEqual([
      ['{ }', null, null, null],
      ['{ a: 1 }', null, null, null],
    ]);
    expect(rowStatus(s, 3, 3)).toBe('inserted');
    expect(gridRows({ ...page, columns: [], rows: [], docs: [], ids: [] }, s)).toEqual([]);
  });

  it('the panel shows new documents, edits and marks with their titles', () => {
    let s = addDoc(NO_EDITS);
    expect(panelView(page, s, 2, 3)).toEqual({ doc: NEW_DOCUMENT, title: 'New document #1', status: 'inserted' });
    expect(panelView(page, s, 2, 0)).toEqual({ doc: page.docs[0], title: '1', status: null });
    expect(panelView(page, s, 2, 2).title).toBe('Document #203');
    s = toggleDocDelete(editCell(s, page, 1, 1, 'bo'), 3, [2]);
    expect(panelView(page, s, 0, 1)).toEqual({ doc: "{\n  _id: 2,\n  name: \"bo\"\n}", title: '2', status: 'edited' });
    expect(panelView(page, s, 0, 2).status).toBe('deleted');
    expect(panelView(page, s, 0, null)).toEqual({ doc: null, title: '', status: null });
  });
});

describe('cell edits previewed in the document', () => {
  const p = (columns: ReturnType<typeof col>[]) => ({ ...page, columns });
  it.each([
    ['JSON, typed by the column', '{"a": 1, "b": "x"}', [col('a', 'int'), col('b', 'bool'), col('c', 'string')], [[0, ' 7 '], [1, 'true'], [2, '7']], '{\n  "a": 7,\n  "b": true,\n  "c": "7"\n}'],
    ['JSON, null and a number in a string column', '{"a": 1}', [col('a', 'double'), col('b', 'string')], [[0, null], [1, '2']], '{\n  "a": null,\n  "b": "2"\n}'],
    ['shell text, member in place keeping its comma', "{\n  _id: 1,\n  qty: 3,\n  n: 'a'\n}", [col('qty', 'long'), col('n', 'string')], [[0, '-4.5'], [1, 'it\'s']], "{\n  _id: 1,\n  qty: -4.5,\n  n: \"it's\"\n}"],
    ['shell text, quoted member name', '{\n  "my key": 1\n}', [col('my key', 'int')], [[0, '2']], '{\n  "my key": 2\n}'],
    ['shell text, a new member after content', "{\n  _id: 1\n}", [col('x', 'bool'), col('a-b', 'string')], [[0, 'false'], [1, 'v']], '{\n  _id: 1,\n  x: false,\n  "a-b": "v"\n}'],
    ['shell text, a new member after a trailing comma', '{\n  a: 1,\n}', [col('x', 'string')], [[0, null]], '{\n  a: 1,\n  x: null\n}'],
    ['shell text, a nested line with the same name is not the member', "{\n  _id: 1,\n  sub: {\n    x: 1\n  }\n}", [col('x', 'int')], [[0, '2']], "{\n  _id: 1,\n  sub: {\n    x: 1\n  },\n  x: 2\n}"],
  ] as const)('%s', (_, doc, columns, edits, want) => {
    expect(previewCellEdits(doc, p([...columns]), new Map(edits as unknown as [number, string | null][]))).toBe(want);
  });
});

describe('change set of the staged edits', () => {
  it('sends document edits first, then cell edits, skipping deleted rows; new documents and deletions in order', () => {
    let s = editCell(NO_EDITS, page, 0, 1, 'ann2');
    s = editCell(s, page, 0, 2, null);
    s = editDoc(s, page, 1, '{ _id: 2, name: "B" }');
    s = editCell(s, page, 2, 1, 'gone');
    s = toggleDocDelete(s, 3, [2]);
    s = editDoc(addDoc(addDoc(s)), page, 4, '{ a: 1 }');
    expect(buildDocChangeSet(page, 'people', s)).toEqual({
      collection: 'people',
      updates: [
        { id: page.ids[1], set: {}, unset: [], doc: '{ _id: 2, name: "B" }', orig: page.docs[1] },
        { id: page.ids[0], set: { name: { text: 'ann2', type: 'string' }, qty: { text: null, type: 'int' } }, unset: [], doc: '', orig: page.docs[0] },
      ],
      inserts: [NEW_DOCUMENT, '{ a: 1 }'],
      deletes: ['null'],
      // Each changed document goes with its text as loaded.
      deletedDocs: [page.docs[2]],
      restores: [],
    });
  });
});
