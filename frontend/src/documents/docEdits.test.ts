import { describe, expect, it } from 'vitest';
import type { DocPage } from '@/api/gen/types';
import {
  buildChanges,
  canEditCell,
  editCell,
  editDoc,
  insertRowText,
  NEW_DOCUMENT,
  NO_EDITS,
  pendingCount,
  previewCellEdits,
  resetRow,
  toggleDelete,
} from './docEdits';

const page: DocPage = {
  columns: [
    { name: '_id', type: 'int', primaryKey: true, nullable: true },
    { name: 'name', type: 'string', primaryKey: false, nullable: true },
    { name: 'age', type: 'int', primaryKey: false, nullable: true },
    { name: 'tags', type: 'array', primaryKey: false, nullable: true },
  ],
  rows: [
    ['1', 'Ann', '30', "[ 'a' ]"],
    ['2', 'Bob', '41', null],
    ['3', 'Cyd', null, null],
  ],
  docs: ["{\n  _id: 1,\n  name: 'Ann',\n  age: 30,\n  tags: [ 'a' ]\n}", "{\n  _id: 2,\n  name: 'Bob',\n  age: 41\n}", '{\n  _id: 3,\n  name: \'Cyd\'\n}'],
  ids: ['{"v":{"$numberInt":"1"}}', '{"v":{"$numberInt":"2"}}', '{"v":{"$numberInt":"3"}}'],
  hasMore: false,
};

describe('staged document edits', () => {
  it('counts two cell edits on a row and a deletion of another as 2', () => {
    let e = editCell(page, NO_EDITS, 0, 1, 'Anna');
    e = editCell(page, e, 0, 2, '31');
    e = toggleDelete(page, e, [1]);
    expect(pendingCount(e)).toBe(2);
  });

  it('drops a cell edit typed back to the loaded value', () => {
    const e = editCell(page, editCell(page, NO_EDITS, 0, 1, 'Anna'), 0, 1, 'Ann');
    expect(pendingCount(e)).toBe(0);
    expect(e.cells.size).toBe(0);
  });

  it.each([
    { row: 0, col: 0, want: false, why: '_id' },
    { row: 0, col: 3, want: false, why: 'array text' },
    { row: 0, col: 1, want: true, why: 'string' },
    { row: 2, col: 2, want: true, why: 'missing value' },
    { row: 3, col: 1, want: false, why: 'an insert' },
  ])('cell $row/$col editable: $want ($why)', ({ row, col, want }) => {
    expect(canEditCell(page, NO_EDITS, row, col)).toBe(want);
  });

  it('a document edit replaces the row cell edits and typing it back removes it', () => {
    let e = editCell(page, NO_EDITS, 1, 1, 'Bobby');
    e = editDoc(page, e, 1, "{ _id: 2, name: 'Robert' }");
    expect(e.cells.has(1)).toBe(false);
    expect(canEditCell(page, e, 1, 1)).toBe(false);
    expect(pendingCount(e)).toBe(1);
    expect(pendingCount(editDoc(page, e, 1, page.docs[1]))).toBe(0);
    expect(pendingCount(resetRow(page, e, 1))).toBe(0);
  });

  it('marks rows for deletion all together, and unmarks them when all were marked', () => {
    let e = toggleDelete(page, NO_EDITS, [0]);
    e = toggleDelete(page, e, [0, 2]);
    expect([...e.deleted].sort()).toEqual([0, 2]);
    e = toggleDelete(page, e, [0, 2]);
    expect(e.deleted.size).toBe(0);
  });

  it('inserts: edited, shown on one line, removed by delete and by reset', () => {
    let e: typeof NO_EDITS = { ...NO_EDITS, inserts: [NEW_DOCUMENT, NEW_DOCUMENT] };
    expect(insertRowText(NEW_DOCUMENT)).toBe('{ }');
    e = editDoc(page, e, 3, "{\n  name:   'Dee'\n}");
    expect(insertRowText(e.inserts[0])).toBe("{ name: 'Dee' }");
    expect(toggleDelete(page, e, [4]).inserts).toEqual(["{\n  name:   'Dee'\n}"]);
    expect(resetRow(page, e, 3).inserts).toEqual([NEW_DOCUMENT]);
  });

  it('builds the change set: document edits, then cell edits, inserts, deletions', () => {
    let e = editDoc(page, NO_EDITS, 0, "{ _id: 1, name: 'Annie' }");
    e = editCell(page, e, 1, 2, '42');
    e = editCell(page, e, 2, 1, null);
    e = toggleDelete(page, e, [2]);
    e = { ...e, inserts: ["{ name: 'Eve' }"] };
    expect(buildChanges('people', page, e)).toEqual({
      collection: 'people',
      updates: [
        { id: page.ids[0], set: {}, unset: [], doc: "{ _id: 1, name: 'Annie' }", orig: page.docs[0] },
        { id: page.ids[1], set: { age: { text: '42', type: 'int' } }, unset: [], doc: '', orig: '' },
      ],
      inserts: ["{ name: 'Eve' }"],
      deletes: [page.ids[2]],
      restores: [],
    });
  });

  it.each([
    {
      name: 'shell text line patched, number kept a number',
      doc: page.docs[1],
      edits: new Map([[2, '43']]),
      want: "{\n  _id: 2,\n  name: 'Bob',\n  age: 43\n}",
    },
    {
      name: 'string quoted, comma kept',
      doc: page.docs[1],
      edits: new Map([[1, 'Bo "B"']]),
      want: "{\n  _id: 2,\n  name: \"Bo \\\"B\\\"\",\n  age: 41\n}",
    },
    {
      name: 'missing member added before the last brace',
      doc: page.docs[2],
      edits: new Map([[2, '7']]),
      want: "{\n  _id: 3,\n  name: 'Cyd',\n  age: 7\n}",
    },
    {
      name: 'JSON text rewritten as JSON',
      doc: '{"_id": 2, "age": 41}',
      edits: new Map([[2, null]]),
      want: '{\n  "_id": 2,\n  "age": null\n}',
    },
  ])('previews cell edits: $name', ({ doc, edits, want }) => {
    expect(previewCellEdits(doc, page, edits)).toBe(want);
  });
});
