import { describe, expect, it } from 'vitest';
import type { QueryResult } from '@/api/gen/types';
import { keyChips } from '@/console/KeyHintList';
import { affectedLine, changedSchema, errorOffset, resultButtonLabel, resultSummary, shownResultIndex, statementStarts } from './resultFacts';

const r = (f: Partial<QueryResult>): QueryResult => ({
  statement: 'select 1',
  columns: [],
  rows: [],
  hasRows: false,
  rowsAffected: 0,
  command: '',
  durationMs: 1,
  truncated: false,
  error: '',
  ...f,
});

describe('editor results', () => {
  it.each([
    { name: 'second of three has rows', results: [r({ command: 'set' }), r({ hasRows: true, command: 'select' }), r({ command: 'update' })], shown: 1 },
    { name: 'last with rows wins', results: [r({ hasRows: true }), r({ hasRows: true }), r({})], shown: 1 },
    { name: 'no rows anywhere', results: [r({}), r({})], shown: 1 },
    { name: 'empty', results: [], shown: 0 },
    { name: 'the failure over later rows', results: [r({ hasRows: true }), r({ error: 'syntax error' }), r({ hasRows: true })], shown: 1 },
  ])('shows the right result: $name', ({ results, shown }) => expect(shownResultIndex(results)).toBe(shown));

  it('labels result buttons by position and command', () => {
    const rs = [r({ command: '', statement: '' }), r({ command: 'select' }), r({ command: 'update' })];
    expect(rs.map((x, i) => resultButtonLabel(i, x))).toEqual(['1·SQL', '2·SELECT', '3·UPDATE']);
    // A failed statement has no command: its first word names it.
    const failed = r({ command: '', statement: '-- totals\n/* by day */ SELECT nope FROM t', error: 'column "nope" does not exist' });
    expect(resultButtonLabel(1, failed)).toBe('2·SELECT');
  });

  it('finds the error position in the text that was run', () => {
    expect(errorOffset('ERROR: column "nope" does not exist\nPOSITION: 8')).toBe(7);
    expect(errorOffset('ERROR: syntax error')).toBeNull();
    const text = 'select 1;\n\n  select nope from t;';
    expect(statementStarts(text, [r({ statement: 'select 1' }), r({ statement: 'select nope from t' })])).toEqual([0, 13]);
    expect(statementStarts(text, [r({ statement: 'select $1' })])).toEqual([-1]);
  });

  it.each([
    { results: [r({ command: 'CREATE TABLE' })], reload: true },
    { results: [r({ command: '', statement: 'alter table t add c int' })], reload: true },
    { results: [r({ command: 'truncate' }), r({ hasRows: true })], reload: true },
    { results: [r({ command: 'create table' , error: 'already exists' })], reload: false },
    { results: [r({ command: 'CREATE' }), r({ command: 'INSERT', rowsAffected: 3 }), r({ command: 'SELECT', error: 'no such column' })], reload: true },
    { results: [r({ command: 'INSERT' })], reload: false },
    { results: [r({ command: 'DROP', hasRows: true })], reload: false },
  ])('reloads the sidebar after $results.0.command: $reload', ({ results, reload }) => expect(changedSchema(results)).toBe(reload));

  it.each([
    { res: r({ hasRows: true, rows: [['1']], durationMs: 2 }), total: { count: 1, durationMs: 9 }, text: '1 row · 2.0 ms' },
    { res: r({ hasRows: true, rows: [['1'], ['2']], truncated: true }), total: { count: 1, durationMs: 1 }, text: '2 rows (first 2 shown) · 1.0 ms' },
    { res: r({ rowsAffected: 1200 }), total: { count: 3, durationMs: 12 }, text: '1,200 affected · 12.0 ms · 3 statements' },
    { res: r({ error: 'ERROR: syntax error', durationMs: 10 }), total: { count: 1, durationMs: 10 }, text: 'Failed · 10.0 ms' },
  ])('summarises as $text', ({ res, total, text }) => expect(resultSummary(res, total)).toBe(text));

  it('writes the affected line of a result without rows', () => {
    expect(affectedLine(r({ command: 'update', rowsAffected: 1 }))).toBe('UPDATE · 1 row affected');
    expect(affectedLine(r({ rowsAffected: 3 }))).toBe('STATEMENT · 3 rows affected');
  });
});

describe('key hints', () => {
  it.each([
    ['⌘↩', true, ['⌘', '↩']],
    ['⌘↩', false, ['Ctrl', 'Enter']],
    ['⇧⌥F', false, ['Alt', 'Shift', 'F']],
  ])('%s on a Mac %s shows %o', (combo, mac, chips) => expect(keyChips(combo, mac)).toEqual(chips));
});
