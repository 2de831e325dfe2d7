import { describe, expect, it } from 'vitest';
import { filterTables, percent, tableKey } from './dumpModel';

const t = (schema: string, name: string) => ({ schema, name, type: 'table', rowEstimate: 0 });

describe('dump table selection', () => {
  it('keys tables by schema and name, or the bare name', () => {
    expect(tableKey(t('public', 'users'))).toBe('public.users');
    expect(tableKey(t('', 'users'))).toBe('users');
  });

  it.each([
    ['', ['public.users', 'audit.log', 'main']],
    ['  USERS ', ['public.users']],
    ['.', ['public.users', 'audit.log']],
    ['nothing', []],
  ])('filters by %j', (filter, want) => {
    expect(filterTables([t('public', 'users'), t('audit', 'log'), t('', 'main')], filter).map(tableKey)).toEqual(want);
  });

  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [7, 5, 100],
  ])('percent of %d in %d is %d', (done, total, want) => {
    expect(percent(done, total)).toBe(want);
  });
});
