import { describe, expect, it } from 'vitest';
import type { DocPage, DocResult } from '@/api/gen/types';
import { firstShown, shellSummary } from './shellResults';

const page = (rows: number, hasMore = false): DocPage => ({
  columns: [{ name: '_id', type: 'int' }] as DocPage['columns'],
  rows: Array.from({ length: rows }, (_, i) => [String(i)]),
  docs: Array.from({ length: rows }, (_, i) => `{ _id: ${i} }`),
  ids: [],
  hasMore,
  missing: [],
});
const result = (fields: Partial<DocResult>): DocResult => ({
  statement: 'db.c.find()',
  page: null,
  value: '',
  rowsAffected: 0,
  error: '',
  durationMs: 5,
  ...fields,
});

describe('shell results', () => {
  it('selects the last result with a page or a value', () => {
    expect(firstShown([result({ page: page(1) }), result({ value: '3' })])).toBe(1);
    expect(firstShown([result({ page: page(1) }), result({ rowsAffected: 2 })])).toBe(0);
    expect(firstShown([result({ rowsAffected: 1 }), result({ rowsAffected: 2 })])).toBe(1);
    expect(firstShown([])).toBe(0);
  });

  it.each([
    [result({ page: page(1) }), 1, 5, '1 document · 5.0 ms'],
    [result({ page: page(10000, true) }), 1, 5, '10,000 documents (first 10,000 shown) · 5.0 ms'],
    [result({ rowsAffected: 1 }), 1, 5, '1 document affected · 5.0 ms'],
    [result({ value: '{ ok: 1 }' }), 2, 12, 'Result · 12.0 ms · 2 statements'],
    [result({ error: 'boom' }), 1, 5, null],
  ])('summary %#', (r, count, total, want) => {
    expect(shellSummary(r, count, total)).toBe(want);
  });
});
