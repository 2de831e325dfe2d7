import { describe, expect, it } from 'vitest';
import type { SQLLogEntry } from '@/api/gen/types';
import { consoleHeight, copyAsSql, inCategory, inScope, logTime, matchesText, mergeLogs, sourceBadge, type Category } from './consoleModel';

const entry = (id: number, f: Partial<SQLLogEntry> = {}): SQLLogEntry => ({
  id,
  sessionKey: 'conn:a',
  connName: 'Shop',
  database: 'shop',
  source: 'query',
  sql: 'select 1',
  durationMs: 1.5,
  rowCount: 1,
  timestamp: new Date(2026, 0, 2, 3, 4, 5, 6).getTime(),
  ...f,
});

describe('SQL console model', () => {
  it.each([
    ['140', 140],
    ['480', 480],
    ['300', 300],
    ['100', 220],
    ['900', 220],
    ['abc', 220],
    [null, 220],
  ])('stored height %s gives %d', (stored, h) => expect(consoleHeight(stored)).toBe(h));

  it.each([
    [{ source: 'browse' }, 'BROWSE'],
    [{ source: 'query' }, 'QUERY'],
    [{ source: 'edit' }, 'EDIT'],
    [{ source: 'structure' }, 'SCHEMA'],
    [{ source: 'system' }, 'SYS'],
    [{ source: 'other' }, 'SYS'],
    [{ source: 'edit', error: 'boom' }, 'ERR'],
  ])('%o has the badge %s', (f, badge) => expect(sourceBadge(entry(1, f as Partial<SQLLogEntry>))).toBe(badge));

  it.each<[Partial<SQLLogEntry>, Category[]]>([
    [{ source: 'browse' }, ['all', 'browse']],
    [{ source: 'query' }, ['all', 'query']],
    [{ source: 'edit' }, ['all', 'writes']],
    [{ source: 'structure' }, ['all', 'writes']],
    [{ source: 'system', error: 'x' }, ['all', 'errors']],
  ])('%o is in %o', (f, cats) => {
    const all: Category[] = ['all', 'browse', 'query', 'writes', 'errors'];
    expect(all.filter((c) => inCategory(entry(1, f), c))).toEqual(cats);
  });

  it.each([
    { key: 'conn:a', scope: 'current' as const, ws: 'conn:a', shown: true },
    { key: 'conn:b', scope: 'current' as const, ws: 'conn:a', shown: false },
    { key: '', scope: 'current' as const, ws: 'conn:a', shown: true },
    { key: 'conn:b', scope: 'all' as const, ws: 'conn:a', shown: true },
    { key: 'conn:b', scope: 'current' as const, ws: null, shown: true },
  ])('scope $scope in $ws shows $key: $shown', ({ key, scope, ws, shown }) => {
    expect(inScope(entry(1, { sessionKey: key }), scope, ws)).toBe(shown);
  });

  it.each([
    ['SELECT', true],
    ['shop', true],
    ['timeout', true],
    ['nothing', false],
    ['  ', true],
  ])('text %s matches: %s', (t, ok) => expect(matchesText(entry(1, { sql: 'select * from t', error: 'statement timeout' }), t)).toBe(ok));

  it('copies a failed entry as a comment, the SQL and the error', () => {
    expect(logTime(entry(1).timestamp)).toBe('03:04:05.006');
    expect(copyAsSql([entry(1, { error: 'relation "t" does not exist', sql: 'select * from t' })])).toBe(
      '-- [03:04:05.006] Shop/shop (1.5 ms)\nselect * from t;\n-- ERROR: relation "t" does not exist',
    );
    expect(copyAsSql([entry(1, { connName: '', database: '' }), entry(2)])).toBe(
      '-- [03:04:05.006] conn:a (1.5 ms)\nselect 1;\n\n-- [03:04:05.006] Shop/shop (1.5 ms)\nselect 1;',
    );
  });

  it('merges logs by id and keeps the newest', () => {
    const merged = mergeLogs([entry(2), entry(5)], [entry(1), entry(2), entry(7)], 3);
    expect(merged.map((e) => e.id)).toEqual([2, 5, 7]);
  });
});
