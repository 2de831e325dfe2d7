import { describe, expect, it } from 'vitest';
import type { Cell, Column, TableData } from '@/api/gen/types';
import { hexCellEditable } from '@/lib/sqlTextTools';
import { conditionsToWhere, referenceWhere, valuesToWhere, type FilterCondition } from './filterSql';
import {
  addInserted,
  buildChangeSet,
  buildUpdateSql,
  duplicateOf,
  editCell,
  EMPTY_STAGED,
  mergedRows,
  pendingCount,
  toggleDelete,
  type Staged,
} from './stagedEdits';

const col = (name: string, type: string, primaryKey = false): Column => ({ name, type, primaryKey, nullable: !primaryKey });
const columns = [col('id', 'integer', true), col('name', 'text'), col('qty', 'int')];
const loaded: Cell[][] = [
  ['1', 'a', '5'],
  ['2', 'b', null],
  ['3', 'c', '7'],
];
const data: TableData = { columns, rows: loaded, total: 3, totalExact: true, durationMs: 1, sql: '', primaryKey: ['id'], editable: true, stableOrder: true };

const apply = (...steps: ((s: Staged) => Staged)[]) => steps.reduce((s, f) => f(s), EMPTY_STAGED);
const edit = (r: number, c: number, v: Cell) => (s: Staged) => editCell(s, loaded, r, c, v);
const del = (...rows: number[]) => (s: Staged) => toggleDelete(s, loaded.length, rows);
const ins = (cells: [number, Cell][] = []) => (s: Staged) => addInserted(s, new Map(cells));

describe('staging', () => {
  it.each([
    ['3 edits in one row, a deleted edited row, 2 inserts', [edit(0, 1, 'x'), edit(0, 2, '6'), edit(0, 1, 'y'), edit(1, 1, 'z'), del(1), ins(), ins()], 4],
    ['edit back to the loaded value removes it', [edit(0, 1, 'x'), edit(0, 1, 'a')], 0],
    ['null equals only null', [edit(1, 2, null), edit(1, 2, '')], 1],
    ['deleting an inserted row removes it', [ins(), ins(), del(4)], 1],
    ['deleting all-deleted targets restores them', [del(0, 1), del(0, 1)], 0],
    ['a mix of deleted and live targets deletes all', [del(0), del(0, 2)], 2],
    ['editing an inserted row keeps one pending change', [ins(), edit(3, 1, 'n'), edit(3, 2, '1')], 1],
  ])('%s -> %i pending', (_name, steps, expected) => {
    expect(pendingCount(apply(...steps))).toBe(expected);
  });

  it('merges edits and inserted rows, and builds the change set', () => {
    const s = apply(edit(0, 1, 'x'), edit(2, 2, null), edit(1, 1, 'gone'), del(1), ins([[1, 'new']]));
    expect(mergedRows(loaded, s, 3)).toEqual([['1', 'x', '5'], ['2', 'gone', null], ['3', 'c', null], [null, 'new', null]]);
    expect(buildChangeSet(data, 'public', 't', s)).toEqual({
      schema: 'public',
      table: 't',
      primaryKey: ['id'],
      // Each changed row carries the row as loaded: the commit refuses a row changed since.
      updates: [
        { key: { id: '1' }, values: { name: 'x' }, loaded: { id: '1', name: 'a', qty: '5' } },
        { key: { id: '3' }, values: { qty: null }, loaded: { id: '3', name: 'c', qty: '7' } },
      ],
      deletes: [{ id: '2', name: 'b', qty: null }],
      inserts: [{ name: 'new' }],
    });
  });

  it.each([
    ['single integer key left unset', columns, ['id'], [], [[1, 'a'], [2, '5']]],
    ['two-column key copied', [col('a', 'int', true), col('b', 'int', true), col('n', 'text')], ['a', 'b'], [], [[0, '1'], [1, 'a'], [2, '5']]],
    ['text key copied, auto-increment column unset', [col('code', 'text', true), col('seq', 'bigint'), col('n', 'text')], ['code'], ['seq'], [[0, '1'], [2, '5']]],
  ])('duplicate: %s', (_name, cols, pk, auto, expected) => {
    expect([...duplicateOf(cols, pk, new Set(auto), loaded[0])]).toEqual(expected);
  });

  it('a duplicate leaves out the cells that may not be staged as text', () => {
    const cols = [col('id', 'int', true), col('data', 'blob'), col('n', 'text')];
    const row = ['1', '0x00ff', 'x'];
    expect([...duplicateOf(cols, ['id'], new Set(), row, (c) => hexCellEditable('mysql', c.type))]).toEqual([[2, 'x']]);
    expect([...duplicateOf(cols, ['id'], new Set(), row, (c) => hexCellEditable('postgres', c.type))]).toEqual([[1, '0x00ff'], [2, 'x']]);
  });
});

describe('UPDATE copy', () => {
  it.each([
    ['postgres keyed', 'postgres', 'db', 'public', ['id'], ['1', "O'x", null], `UPDATE "public"."t" SET "name" = 'O''x', "qty" = NULL WHERE "id" = 1;`],
    ['no key uses every column twice', 'postgres', 'db', 'public', [], ['1', 'a', null], `UPDATE "public"."t" SET "id" = 1, "name" = 'a', "qty" = NULL WHERE "id" = 1 AND "name" = 'a' AND "qty" IS NULL;`],
    ['mysql schema equal to the database', 'mysql', 'shop', 'shop', ['id'], ['1', 'a', '5'], "UPDATE `t` SET `name` = 'a', `qty` = 5 WHERE `id` = 1;"],
    ['mysql other schema', 'mysql', 'shop', 'crm', ['id'], ['1', 'a', '5'], "UPDATE `crm`.`t` SET `name` = 'a', `qty` = 5 WHERE `id` = 1;"],
    ['sqlite main', 'sqlite', 'main', 'main', ['id'], ['1', 'a', '5'], `UPDATE "t" SET "name" = 'a', "qty" = 5 WHERE "id" = 1;`],
    [
      'session without standard strings',
      { kind: 'postgres', backslashEscapes: true },
      'db',
      'public',
      ['id'],
      ['1', 'a\\b', null],
      `UPDATE "public"."t" SET "name" = E'a\\\\b', "qty" = NULL WHERE "id" = 1;`,
    ],
    ['MariaDB with NO_BACKSLASH_ESCAPES', { kind: 'mariadb', backslashEscapes: false }, 'shop', 'shop', ['id'], ['1', 'a\\b', '5'], "UPDATE `t` SET `name` = 'a\\b', `qty` = 5 WHERE `id` = 1;"],
  ])('%s', (_name, dialect, database, schema, pk, row, expected) => {
    expect(buildUpdateSql(dialect, database, schema, 't', columns, pk, row)).toBe(expected);
  });
});

describe('filters', () => {
  const cond = (column: string, op: FilterCondition['op'], value = ''): FilterCondition => ({ id: column + op, column, op, value });
  it.each([
    ['number bare, text quoted', [cond('qty', '>=', '5'), cond('name', '=', "O'x")], `"qty" >= 5 AND "name" = 'O''x'`],
    ['blank value skipped', [cond('qty', '=', '  '), cond('name', 'IS NULL')], `"name" IS NULL`],
    ['IN with empty parts', [cond('qty', 'IN', '1, ,2,'), cond('name', 'IN', 'a,b')], `"qty" IN (1, 2) AND "name" IN ('a', 'b')`],
    ['IN with nothing left', [cond('qty', 'IN', ' , ')], ''],
    ['LIKE wrapped, percent kept', [cond('name', 'LIKE', 'ab'), cond('name', 'NOT LIKE', 'a%')], `"name" LIKE '%ab%' AND "name" NOT LIKE 'a%'`],
    ['LIKE on a number column reads it as text', [cond('qty', 'LIKE', '5')], `CAST("qty" AS TEXT) LIKE '%5%'`],
  ])('%s', (_name, conditions, expected) => {
    expect(conditionsToWhere(conditions, columns, 'postgres')).toBe(expected);
  });

  // "contains…" on a column that is not text: each engine's way of reading it as text.
  it.each([
    ['postgres', 'jsonb', `CAST("payload" AS TEXT) LIKE '%x%'`],
    ['postgres', 'character varying(40)', `"payload" LIKE '%x%'`],
    ['postgres', 'uuid', `CAST("payload" AS TEXT) LIKE '%x%'`],
    ['duckdb', 'json', `CAST("payload" AS VARCHAR) LIKE '%x%'`],
    ['duckdb', 'varchar', `"payload" LIKE '%x%'`],
    ['mysql', 'json', "`payload` LIKE '%x%'"],
    ['sqlite', 'blob', `"payload" LIKE '%x%'`],
  ])('LIKE in %s on %s', (dialect, type, expected) => {
    const cols = [col('payload', type)];
    expect(conditionsToWhere([cond('payload', 'LIKE', 'x')], cols, dialect)).toBe(expected);
  });

  it.each([
    ['only null', [null, null], `"qty" IS NULL`],
    ['one value', ['5', '5'], `"qty" = 5`],
    ['several values', ['5', '7', '5'], `"qty" IN (5, 7)`],
    ['values and null', ['5', null], `"qty" IN (5) OR "qty" IS NULL`],
  ])('by values: %s', (_name, values, expected) => {
    expect(valuesToWhere(columns[2], values, 'postgres')).toBe(expected);
  });

  it('reference follow quotes the value as text', () => {
    expect(referenceWhere('id', '42', 'postgres')).toBe(`"id" = '42'`);
    expect(referenceWhere('id', '42', 'mysql')).toBe("`id` = '42'");
  });
});
