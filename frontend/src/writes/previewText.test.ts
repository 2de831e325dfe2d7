import { describe, expect, it } from 'vitest';
import type { StatementChange } from '@/api/gen/types';
import { changedColumns, keyText, moreRowsText, reasonNote, reviewSubtitle, statementText, unitsOf, writeUnitLabels } from './previewText';

describe('key text', () => {
  it.each([
    ['key order given', { b: '2', a: '1' }, ['a', 'b'], 'a=1, b=2'],
    ['no order: all key columns', { id: '7', tenant: 'x' }, null, 'id=7, tenant=x'],
    ['null value', { id: null }, ['id'], 'id=NULL'],
    ['empty order list', { id: '1' }, [], 'id=1'],
    ['no key at all', null, ['id'], ''],
  ])('%s', (_, key, pk, want) => {
    expect(keyText(key, pk)).toBe(want);
  });
});

describe('changed columns', () => {
  it.each([
    ['one value changed', { a: '1', b: '2' }, { a: '1', b: '3' }, ['b']],
    ['null and missing are equal', { a: null }, {}, []],
    ['null to empty text differs', { a: null }, { a: '' }, ['a']],
    ['column only after', { a: '1' }, { a: '1', c: '9' }, ['c']],
    ['no before image', null, { a: '1' }, ['a']],
    ['nothing changed', { a: 'x' }, { a: 'x' }, []],
  ])('%s', (_, before, after, want) => {
    expect(changedColumns(before, after)).toEqual(want);
  });

  it.each([
    ['a field added', { a: '1' }, { a: '1', b: null }, ['b']],
    ['a null field removed', { a: null }, {}, ['a']],
    ['null kept', { a: null }, { a: null }, []],
  ])('documents: %s', (_, before, after, want) => {
    expect(changedColumns(before, after, false)).toEqual(want);
  });
});

const stmt = (sql: string): StatementChange => ({
  sql,
  op: 'update',
  schema: '',
  table: 't',
  primaryKey: ['id'],
  rowsAffected: 1,
  rows: [],
  truncated: false,
  undoable: true,
  reason: '',
  afterPending: false,
});

describe('statement text', () => {
  it.each([
    ['sql: one trailing semicolon kept once', 'postgres', ['  UPDATE t SET a=1;  ', 'DELETE FROM t WHERE id=2'], 'UPDATE t SET a=1;\nDELETE FROM t WHERE id=2;'],
    ['key-value commands as they are', 'redis', [' SET k v '], 'SET k v'],
    ['empty kind is sql', '', ['select 1'], 'select 1;'],
  ])('%s', (_, kind, sqls, want) => {
    expect(statementText(sqls.map(stmt), kind)).toBe(want);
  });
});

describe('labels and notes', () => {
  it('units by engine family', () => {
    expect(unitsOf('mongodb')).toBe(writeUnitLabels.document);
    expect(unitsOf('redis').other).toBe('CMD');
    expect(unitsOf('mysql')).toEqual({ one: 'row', many: 'rows', field: 'Column', fields: 'columns', other: 'SQL' });
  });

  it.each([
    ['', ''],
    ["this statement can't be previewed or undone", ''],
    ['the table has no primary key', 'the table has no primary key'],
  ])('reason %j gives note %j', (reason, note) => {
    expect(reasonNote(reason)).toBe(note);
  });

  it.each([
    [{ revert: true, kind: 'postgres', pending: false }, 'This restores the rows to how they were before the change, in one transaction.'],
    [{ revert: true, kind: 'mongodb', pending: true }, 'This restores the documents to how they were before the change.'],
    [{ revert: false, kind: 'redis', pending: false }, "Nothing has been written yet. Redis can't roll back, so applying runs under WATCH/MULTI and captures the new values atomically."],
    [{ revert: false, kind: 'mongodb', pending: true }, 'Nothing has been written yet. This server has no transactions, so each statement applies on its own.'],
    [{ revert: false, kind: 'sqlite', pending: false }, 'Nothing has been written yet. Applying runs exactly this, in one transaction.'],
  ])('subtitle %j', (opts, want) => {
    expect(reviewSubtitle(opts)).toBe(want);
  });

  it.each([
    [{ truncated: true, rowsAffected: 6000 }, 200, 'rows', '6,000 rows (too many to preview in full; first 200 shown)'],
    [{ truncated: false, rowsAffected: 450 }, 450, 'rows', 'and 250 more rows'],
    [{ truncated: false, rowsAffected: 3 }, 3, 'rows', ''],
  ])('more-rows line %j of %i rows', (s, count, _unit, want) => {
    expect(moreRowsText(s, count, writeUnitLabels.sql)).toBe(want);
  });
});
