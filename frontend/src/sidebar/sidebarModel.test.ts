import { describe, expect, it } from 'vitest';
import type { TableInfo } from '@/api/gen/types';
import {
  buildTableList,
  dropStatement,
  formatRowEstimate,
  isMultiSchema,
  joinDdl,
  qualifiedTableName,
  rangeKeys,
  selectStatement,
  truncateStatement,
  type ListItem,
} from './sidebarModel';

const t = (schema: string, name: string, type = 'table', rowEstimate = 0): TableInfo => ({ schema, name, type, rowEstimate });
const shape = (items: ListItem[]) => items.map((i) => (i.type === 'header' ? `# ${i.label} ${i.count}` : `${i.table.schema}.${i.table.name}${i.favorite ? ' *' : ''}`));

describe('table list', () => {
  const tables = [t('a', 'x'), t('a', 'y'), t('a', 'box'), t('a', 'z')];
  const favs = ['a.x', 'a.y'];
  const base = { filter: '', favoritesOnly: false, collapsed: false, documents: false };

  it.each([
    ['favourites and the rest', favs, base, ['# Favourites 2', 'a.x *', 'a.y *', '# All Tables 2', 'a.box', 'a.z'], 'a.x'],
    ['filter "x" shows the favourite even when collapsed', favs, { ...base, filter: ' X ', collapsed: true }, ['# Favourites 1', 'a.x *', '# All Tables 1', 'a.box'], 'a.x'],
    ['collapsed without a filter hides the favourites', favs, { ...base, collapsed: true }, ['# Favourites 2', '# All Tables 2', 'a.box', 'a.z'], 'a.box'],
    ['favourites only: the favourite rows alone', favs, { ...base, favoritesOnly: true }, ['a.x *', 'a.y *'], 'a.x'],
    ['no favourites: the rows alone', [], base, ['a.x', 'a.y', 'a.box', 'a.z'], 'a.x'],
    ['collections are named so', ['a.z'], { ...base, documents: true }, ['# Favourites 1', 'a.z *', '# All Collections 3', 'a.x', 'a.y', 'a.box'], 'a.z'],
    ['the filter matches schema and name', [], { ...base, filter: 'a.b' }, ['a.box'], 'a.box'],
    ['nothing matches', favs, { ...base, filter: 'nope' }, ['# Favourites 0', '# All Tables 0'], null],
  ])('%s', (_, favorites, opts, want, first) => {
    const list = buildTableList(tables, favorites, opts);
    expect(shape(list.items)).toEqual(want);
    expect(list.first ? `${list.first.schema}.${list.first.name}` : null).toBe(first);
  });

  it('a multi-schema list needs two schemas', () => {
    expect(isMultiSchema([t('public', 'a'), t('public', 'b')])).toBe(false);
    expect(isMultiSchema([t('public', 'a'), t('audit', 'b')])).toBe(true);
  });
});

describe('row estimates', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1k'],
    [1500, '1.5k'],
    [15000, '15k'],
    [2500000, '2.5M'],
    [25000000, '25M'],
  ])('%i reads %s', (n, want) => expect(formatRowEstimate(n)).toBe(want));
});

describe('SQL of the sidebar', () => {
  it.each([
    ['mysql', t('shop', 'Order'), false, '`Order`'],
    ['mariadb', t('shop', 'we`ird'), false, '`we``ird`'],
    ['postgres', t('public', 'Order'), false, '"Order"'],
    ['postgres', t('public', 'orders'), false, 'orders'],
    ['postgres', t('public', 'order_2'), true, 'public.order_2'],
    ['postgres', t('Audit', 'log "x"'), true, '"Audit"."log ""x"""'],
    ['sqlite', t('main', '_t1'), false, '_t1'],
  ])('%s %j (multi-schema %s) is %s', (dialect, table, multi, want) => {
    expect(qualifiedTableName(table, dialect, multi)).toBe(want);
  });

  it.each([
    ['sqlite', 'DELETE FROM t;'],
    ['postgres', 'TRUNCATE TABLE t;'],
    ['mysql', 'TRUNCATE TABLE t;'],
  ])('truncate on %s', (dialect, want) => expect(truncateStatement('t', dialect)).toBe(want));

  it('drop and select', () => {
    expect(dropStatement(t('s', 'v', 'VIEW'), 'v')).toBe('DROP VIEW v;');
    expect(dropStatement(t('s', 'm', 'materialized view'), 'm')).toBe('DROP VIEW m;');
    expect(dropStatement(t('s', 't', 'BASE TABLE'), 't')).toBe('DROP TABLE t;');
    expect(selectStatement('"Order"')).toBe('SELECT *\nFROM "Order"\nLIMIT 100;');
  });

  it('DDL of several tables', () => {
    expect(joinDdl(['CREATE TABLE a (x int)\n', '  ', 'CREATE TABLE b (y int);'])).toBe('CREATE TABLE a (x int);\n\nCREATE TABLE b (y int);');
    expect(joinDdl(['', ' '])).toBe('');
  });
});

describe('range selection', () => {
  const rows = [t('s', 'a'), t('s', 'b'), t('s', 'c'), t('s', 'd')];
  it.each([
    ['from the anchor down', 's.b', 's.d', ['s.b', 's.c', 's.d']],
    ['from the anchor up', 's.d', 's.b', ['s.b', 's.c', 's.d']],
    ['anchor without its schema', 'c', 's.a', ['s.a', 's.b', 's.c']],
    ['no anchor: the clicked row', null, 's.c', ['s.c']],
    ['anchor no longer listed', 's.zz', 's.b', ['s.b']],
  ])('%s', (_, anchor, clicked, want) => expect(rangeKeys(rows, anchor, clicked)).toEqual(want));
});
