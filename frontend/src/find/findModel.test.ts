import { describe, expect, it } from 'vitest';
import type { DatabaseSearchHit } from '@/api/gen/types';
import { groupCount, groupHits, matchStretches, moveSelection, showsSchema, statusLine } from './findModel';

const hit = (schema: string, table: string, value = 'v'): DatabaseSearchHit => ({ schema, table, column: 'c', value, rowPreview: '', whereClause: '' });

describe('find in database model', () => {
  it('groups hits by table in first-occurrence order with running indexes', () => {
    const groups = groupHits([hit('public', 'users', 'a'), hit('sales', 'users', 'b'), hit('public', 'users', 'c')]);
    expect(groups.map((g) => `${g.schema}.${g.table}`)).toEqual(['public.users', 'sales.users']);
    expect(groups.map((g) => g.hits.map((h) => `${h.hit.value}${h.index}`))).toEqual([['a0', 'c1'], ['b2']]);
    expect(['public', 'main', 'shop', '', 'sales'].map((s) => showsSchema(s, 'shop'))).toEqual([false, false, false, false, true]);
    // Only the table whose rows were cut at the limit counts as more.
    const cut = groupHits([hit('public', 'users', 'a'), hit('sales', 'users', 'b')], [{ schema: 'sales', table: 'users' }]);
    expect(cut.map(groupCount)).toEqual(['1', 'more than 1']);
  });

  it.each([
    [{ searching: true, searched: 'x', hits: 0, tables: 0, truncated: false }, 'Scanning tables…'],
    [{ searching: false, searched: '', hits: 0, tables: 0, truncated: false }, 'Press Enter to search across every table.'],
    [{ searching: false, searched: 'x', hits: 1, tables: 1, truncated: false }, '1 match across 1 table · ↑↓ navigate · ↩ jump'],
    [{ searching: false, searched: 'x', hits: 120, tables: 41, truncated: true }, '120 matches across 41 tables (capped at 120) · ↑↓ navigate · ↩ jump'],
    [{ searching: false, searched: 'x', hits: 0, tables: 5, truncated: false }, '0 matches across 5 tables'],
    [{ searching: false, searched: 'x', hits: 6, tables: 5, truncated: false, limited: 1 }, 'More than 6 matches across 5 tables (6 shown) · ↑↓ navigate · ↩ jump'],
  ])('status %#', (state, text) => expect(statusLine(state)).toBe(text));

  it('marks every occurrence ignoring case, without overlaps', () => {
    expect(matchStretches('Ana BANANA', 'ana')).toEqual([
      { text: 'Ana', match: true },
      { text: ' B', match: false },
      { text: 'ANA', match: true },
      { text: 'NA', match: false },
    ]);
    expect(matchStretches('plain', '')).toEqual([{ text: 'plain', match: false }]);
    expect(matchStretches('plain', 'zz')).toEqual([{ text: 'plain', match: false }]);
  });

  it('moves the selection and stops at the ends', () => {
    expect(moveSelection(-1, 3, true)).toBe(0);
    expect(moveSelection(2, 3, true)).toBe(2);
    expect(moveSelection(0, 3, false)).toBe(0);
    expect(moveSelection(-1, 0, true)).toBe(-1);
  });
});
