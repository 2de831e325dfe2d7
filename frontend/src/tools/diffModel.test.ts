import { describe, expect, it } from 'vitest';
import type { SchemaDiff, TableDiff } from '@/api/gen/types';
import type { SessionEntry } from '@/store/types';
import { canCompare, differenceCount, differenceText, editorDialect, filterEntries, firstSelection, initialTarget, statusStyle, totals, validDatabase } from './diffModel';

const session = (key: string, kind: string, database: string, databases: string[]): SessionEntry =>
  ({ info: { key, name: key, kind }, database, databases, tables: [], favorites: [], tablesLoading: false }) as unknown as SessionEntry;

const table = (key: string, status: string): TableDiff => ({
  key,
  schema: '',
  name: key,
  type: 'table',
  status,
  changes: [],
  sourceDdl: '',
  targetDdl: '',
  ddlDiff: null,
  migrationSql: null,
});

const diff = (over: Partial<SchemaDiff>): SchemaDiff => ({
  sourceKind: 'postgres',
  sourceDatabase: 'a',
  targetKind: 'postgres',
  targetDatabase: 'b',
  summary: { tablesAdded: 0, tablesRemoved: 0, tablesModified: 0, tablesUnchanged: 0, objectsAdded: 0, objectsRemoved: 0, objectsModified: 0, objectsUnchanged: 0 },
  tables: [],
  objects: [],
  fullMigrationSql: '',
  ...over,
});

describe('schema diff model', () => {
  it('picks another session as target, else another database of the same one', () => {
    const one = session('pg', 'postgres', 'app', ['app', 'staging']);
    const two = session('my', 'mariadb', 'shop', ['shop']);
    expect(initialTarget([one, two], 'pg', 'app')).toEqual({ key: 'my', database: 'shop' });
    expect(initialTarget([one], 'pg', 'app')).toEqual({ key: 'pg', database: 'staging' });
    const lone = session('pg', 'postgres', 'app', ['app']);
    expect(initialTarget([lone], 'pg', 'app')).toEqual({ key: 'pg', database: 'app' });
    expect(canCompare({ key: 'pg', database: 'app' }, { key: 'pg', database: 'app' })).toBe(false);
    expect(canCompare({ key: 'pg', database: 'app' }, { key: '', database: '' })).toBe(false);
    expect(canCompare({ key: 'pg', database: 'app' }, { key: 'pg', database: 'staging' })).toBe(true);
  });

  it.each([
    [['a', 'b'], 'b', 'b'],
    [['a', 'b'], 'gone', 'cur'],
    [[], 'anything', 'anything'],
  ])('keeps databases valid (%j, %s)', (databases, chosen, want) => {
    expect(validDatabase(session('k', 'postgres', 'cur', databases as string[]), chosen)).toBe(want);
  });

  it('falls back to the first database when the current one is empty', () => {
    expect(validDatabase(session('k', 'postgres', '', ['x', 'y']), 'gone')).toBe('x');
  });

  it.each([
    ['changed', ['a', 'm', 'r']],
    ['added', ['a']],
    ['removed', ['r']],
    ['all', ['a', 'm', 'r', 'u']],
  ])('filter %s', (filter, keys) => {
    const list = [table('a', 'added'), table('m', 'modified'), table('r', 'removed'), table('u', 'unchanged')];
    expect(filterEntries(list, filter as never).map((t) => t.key)).toEqual(keys);
  });

  it('counts differences and words them', () => {
    const d = diff({ summary: { tablesAdded: 1, tablesRemoved: 2, tablesModified: 0, tablesUnchanged: 5, objectsAdded: 0, objectsRemoved: 0, objectsModified: 1, objectsUnchanged: 3 } });
    expect(differenceCount(d)).toBe(4);
    expect(totals(d)).toEqual({ added: 1, modified: 1, removed: 2, unchanged: 8 });
    expect([0, 1, 2].map(differenceText)).toEqual(['Schemas match', '1 difference', '2 differences']);
  });

  it('selects the first changed table, else the first table, else an object', () => {
    expect(firstSelection(diff({ tables: [table('u', 'unchanged'), table('m', 'modified')] }))).toEqual({ kind: 'table', key: 'm' });
    // Tables all unchanged while objects differ: the first table still opens.
    const obj = { key: 'enum:e', kind: 'enum', schema: '', name: 'e', status: 'modified', sourceDdl: '', targetDdl: '', ddlDiff: null, migrationSql: null };
    expect(firstSelection(diff({ tables: [table('u', 'unchanged')], objects: [obj] }))).toEqual({ kind: 'table', key: 'u' });
    expect(firstSelection(diff({ objects: [{ ...obj, status: 'unchanged' }, obj] }))).toEqual({ kind: 'object', key: 'enum:e' });
    expect(firstSelection(diff({}))).toBeNull();
  });

  it('draws an unknown status like an unchanged one, with a minus sign for removals', () => {
    expect(statusStyle('weird').label).toBe('Same');
    expect(statusStyle('removed').glyph).toBe('\u2212');
    expect(editorDialect(undefined, diff({ targetKind: 'mariadb' }))).toBe('mariadb');
    expect(editorDialect(undefined, null)).toBe('postgres');
  });
});
