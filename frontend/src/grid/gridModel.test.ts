import { describe, expect, it } from 'vitest';
import type { Column } from '@/api/gen/types';
import { rowsToCsv, rowsToJson, rowsToMarkdownTable, rowsToTsv, valuesToLines } from './copyFormats';
import { currentTimestamp, unixTimestamp, uuidV4, uuidV7 } from './generators';
import {
  columnOrder,
  compareCells,
  formatStat,
  initialWidths,
  nextSort,
  positionsOf,
  rangeOf,
  selectionStats,
  shownType,
  spreadWidths,
  columnFacts,
} from './gridModel';

const col = (name: string, type = 'text', extra: Partial<Column> = {}): Column => ({ name, type, primaryKey: false, nullable: true, ...extra });

describe('column facts', () => {
  it.each([
    ['timestamp with time zone', 'timestamptz'],
    ['TIMESTAMP WITHOUT TIME ZONE', 'timestamp'],
    ['timestamp(3) with time zone', 'timestamp(3) with time zone'],
    ['integer', 'integer'],
  ])('shown type of %s', (type, expected) => {
    expect(shownType(type)).toBe(expected);
  });

  it('initial widths come from the header and the first 60 rows', () => {
    const columns = [col('id', 'integer', { primaryKey: true }), col('note'), col('x', 'timestamp with time zone')];
    const rows = [
      ['1', 'a'.repeat(100), null],
      ...Array.from({ length: 80 }, () => ['2', 'b', '2024-01-01']),
    ];
    const facts = columnFacts(columns);
    // id: 14 + 7*6.4 + 18 + 32 = 108.8; note: min(100,48) * 7.3 + 26 = 376.4; x: 7 + 11*6.4 + 32 = 109.4 vs 10*7.3+26 = 99
    expect(initialWidths(columns, rows, facts)).toEqual([109, 376, 109]);
    const late = [...Array.from({ length: 60 }, () => ['1', 'b', null]), ['1', 'z'.repeat(48), null]];
    // the 61st row is not sampled: the header width (4*7 + 4*6.4 + 32) stands
    expect(initialWidths(columns, late, facts)[1]).toBe(86);
  });

  it.each([
    ['spare spread in proportion, remainder to the last', [100, 200, 100], 52 + 500, [125, 250, 125]],
    ['uneven spare', [100, 100, 100], 52 + 310, [103, 103, 104]],
    ['no spare when wider', [300, 300], 400, [300, 300]],
    ['exact fit', [100], 152, [100]],
  ])('%s', (_name, widths, container, expected) => {
    expect(spreadWidths(widths, container)).toEqual(expected);
  });
});

describe('columnOrder', () => {
  const columns = [col('a'), col('b'), col('c'), col('d')];
  it.each([
    ['all shown', [], [], [0, 1, 2, 3], 0],
    ['hidden removed', ['b'], [], [0, 2, 3], 0],
    ['hiding everything shows everything', ['a', 'b', 'c', 'd'], [], [0, 1, 2, 3], 0],
    ['pinned first in pinned order', [], ['c', 'a'], [2, 0, 1, 3], 2],
    ['pinned and hidden', ['c'], ['c', 'd'], [3, 0, 1], 1],
    ['pin of a missing column ignored', [], ['zz'], [0, 1, 2, 3], 0],
  ])('%s', (_name, hidden, pinned, order, pinnedCount) => {
    expect(columnOrder(columns, new Set(hidden), pinned)).toEqual({ order, pinnedCount });
  });
});

describe('client sort', () => {
  const sortBy = (values: (string | null)[], numeric: boolean) => [...values].sort((a, b) => compareCells(a, b, numeric));
  it.each([
    ['numeric column compares numbers', ['9', '10', null, '-1', '2.5'], true, [null, '-1', '2.5', '9', '10']],
    ['text column compares text', ['9', '10', null, '-1'], false, [null, '-1', '10', '9']],
    ['numeric column with non-numbers falls back to text', ['b', '1', 'a'], true, ['1', 'a', 'b']],
    ['nulls first', ['x', null, 'a', null], false, [null, null, 'a', 'x']],
  ])('%s', (_name, values, numeric, expected) => {
    expect(sortBy(values, numeric)).toEqual(expected);
  });

  it.each([
    [null, 2, { column: 2, desc: false }],
    [{ column: 2, desc: false }, 2, { column: 2, desc: true }],
    [{ column: 2, desc: true }, 2, null],
    [{ column: 2, desc: true }, 1, { column: 1, desc: false }],
  ])('header click on %j column %i', (current, column, expected) => {
    expect(nextSort(current, column)).toEqual(expected);
  });
});

describe('selection', () => {
  const order = [3, 0, 2, 1, 4];
  const pos = positionsOf(order, 5);
  it.each([
    ['forward in displayed order', 0, 1, [0, 2, 1]],
    ['backward', 4, 2, [2, 1, 4]],
    ['single', 3, 3, [3]],
  ])('range %s', (_name, from, to, expected) => {
    expect(rangeOf(order, pos, from, to)).toEqual(expected);
  });

  const rows = [['1'], ['2.5'], [null], ['x'], [' -3e1 '], ['Infinity'], ['.5'], ['1.']];
  it.each([
    ['numbers only', [0, 1], { rowCount: 2, nonNull: 2, numericCount: 2, sum: 3.5, avg: 1.75, min: 1, max: 2.5 }],
    ['nulls and text are counted but not summed', [0, 2, 3], { rowCount: 3, nonNull: 2, numericCount: 1, sum: 1, avg: 1, min: 1, max: 1 }],
    ['exponent and spaces, point-first', [4, 6], { rowCount: 2, nonNull: 2, numericCount: 2, sum: -29.5, avg: -14.75, min: -30, max: 0.5 }],
    ['no numbers gives zeros', [2, 3, 5, 7], { rowCount: 4, nonNull: 3, numericCount: 0, sum: 0, avg: 0, min: 0, max: 0 }],
    ['rows beyond the list are skipped', [0, 99], null],
    ['one row is no statistics', [1], null],
  ])('stats: %s', (_name, selected, expected) => {
    const stats = selectionStats(rows, selected, 0, 'v');
    expect(stats).toEqual(expected === null ? null : { column: 'v', ...expected });
  });

  it.each([
    [NaN, '0'],
    [Infinity, '0'],
    [1e-10, '0'],
    [0.001234567, '0.0012'],
    [-0.004, '-0.004'],
    [1234567.891, '1,234,567.89'],
    [-0.001 + 0.001, '0'],
    [-0.0049999, '-0.005'],
    [2, '2'],
  ])('formatStat(%f) = %s', (n, expected) => {
    expect(formatStat(n)).toBe(expected);
  });
});

describe('copy formats', () => {
  const columns = [col('id', 'integer'), col('name'), col('note')];
  const rows = [
    ['1', 'Ann', null],
    ['2', 'a|b\\c', 'line1\r\nline2'],
  ];
  it.each([
    ['TSV of shown columns in shown order', () => rowsToTsv([1, 0], rows), 'Ann\t1\na|b\\c\t2'],
    ['TSV writes NULL', () => rowsToTsv([2], rows.slice(0, 1)), 'NULL'],
    ['value lines', () => valuesToLines(['a', null, undefined]), 'a\nNULL\nNULL'],
    ['JSON of one row is an object', () => rowsToJson(columns, rows.slice(0, 1)), '{\n  "id": "1",\n  "name": "Ann",\n  "note": null\n}'],
    ['JSON of two rows is an array', () => JSON.parse(rowsToJson(columns, rows)).length, 2],
    ['CSV of one row has no header', () => rowsToCsv(columns, rows.slice(0, 1)), '1,Ann,'],
    ['CSV of two rows has a header', () => rowsToCsv(columns, rows), 'id,name,note\n1,Ann,\n2,a|b\\c,"line1\r\nline2"'],
    [
      'Markdown escapes bars and backslashes, joins lines, aligns numbers',
      () => rowsToMarkdownTable(columns, rows, [true, false, false]),
      '| id | name | note |\n| ---: | --- | --- |\n| 1 | Ann | *NULL* |\n| 2 | a\\|b\\\\c | line1 line2 |',
    ],
    ['Markdown without columns', () => rowsToMarkdownTable([], rows, []), ''],
  ])('%s', (_name, make, expected) => {
    expect(make()).toEqual(expected);
  });
});

describe('generated values', () => {
  const at = new Date(Date.UTC(2026, 2, 4, 5, 6, 7, 89));
  it.each([
    ['date', '2026-03-04'],
    ['DATE', '2026-03-04'],
    ['time', '05:06:07'],
    ['time without time zone', '05:06:07'],
    ['timestamptz', '2026-03-04T05:06:07.089Z'],
    ['timestamp with time zone', '2026-03-04T05:06:07.089Z'],
    ['datetime', '2026-03-04 05:06:07'],
    ['timestamp', '2026-03-04 05:06:07'],
  ])('current timestamp for %s', (type, expected) => {
    expect(currentTimestamp(type, at)).toBe(expected);
  });

  it('UUIDs and Unix time', () => {
    expect(uuidV4()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const v7 = uuidV7(at.getTime());
    expect(v7).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(parseInt(v7.replace(/-/g, '').slice(0, 12), 16)).toBe(at.getTime());
    expect(unixTimestamp(at.getTime())).toBe(String(Math.floor(at.getTime() / 1000)));
  });
});
