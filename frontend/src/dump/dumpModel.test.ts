import { describe, expect, it } from 'vitest';
import { addRule, filterRules, filterTables, percent, rulesHeadline, STRATEGY_CHOICES, tableKey, uncheckedColumns } from './dumpModel';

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

describe('anonymiser rules', () => {
  const rule = (table: string, column: string, strategy: string) => ({ schema: 'public', table, column, strategy });
  it('filters by table, column and strategy', () => {
    const rules = [rule('users', 'email', 'email'), rule('orders', 'memo', 'text')];
    expect(filterRules(rules, ' USERS.E ').map((r) => r.column)).toEqual(['email']);
    expect(filterRules(rules, 'text').map((r) => r.column)).toEqual(['memo']);
    expect(filterRules(rules, '')).toBe(rules);
  });
  it('adds a hand-made rule or changes the strategy of the existing one', () => {
    const users = { schema: 'public', table: 'users', columns: ['email', 'notes'] };
    const rules = [rule('users', 'email', 'email')];
    expect(addRule(rules, users, 'email', 'null')).toEqual([rule('users', 'email', 'null')]);
    expect(addRule(rules, users, 'notes', 'text')[1]).toEqual({ ...rule('users', 'notes', 'text'), colType: '', nullable: false, unique: false, reason: 'manual', example: '' });
    expect([0, 1, 2].map(rulesHeadline)).toEqual(['No columns selected', '1 column to anonymise', '2 columns to anonymise']);
    expect(STRATEGY_CHOICES.map((c) => c.value)).not.toContain('keep');
  });
});

describe('columns not checked', () => {
  const rule = (schema: string, table: string, column: string) => ({ schema, table, column, strategy: 'text' });
  it('names free-text columns by table, less those a rule masks', () => {
    const unchecked = [
      { schema: 'public', table: 'users', columns: ['notes', 'bio'] },
      { schema: 'crm', table: 'users', columns: ['notes'] },
      { schema: 'public', table: 'orders', columns: null },
    ];
    expect(uncheckedColumns(unchecked, [])).toEqual(['users.notes', 'users.bio', 'users.notes']);
    expect(uncheckedColumns(unchecked, [rule('public', 'users', 'notes')])).toEqual(['users.bio', 'users.notes']);
    expect(uncheckedColumns([], [rule('public', 'users', 'notes')])).toEqual([]);
  });
});
