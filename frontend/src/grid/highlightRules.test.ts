import { beforeEach, describe, expect, it } from 'vitest';
import { firstMatchingColor, loadRules, newRuleId, ruleMatches, rulesKey, saveRules, type RowHighlightRule, type RuleOp } from './highlightRules';

describe('ruleMatches', () => {
  it.each([
    ['=', 'Failed', 'failed', true],
    ['=', 'failed ', 'failed', false],
    ['!=', 'ok', 'FAILED', true],
    ['contains', 'Payment FAILED', 'fail', true],
    ['!contains', 'ok', 'fail', true],
    ['>', '10', '9', true],
    ['<', '10', '9', false],
    ['>', 'c', 'b', true],
    ['>', 'B', 'a', false],
    ['<', '1e3', '999', false],
    ['>', '', '-1', false], // an empty text is no number: text order
    ['is_null', null, '', true],
    ['is_null', '', '', false],
    ['not_null', '', '', true],
    ['=', null, '', false],
    ['!=', null, 'x', false],
    ['!contains', null, 'x', false],
  ] as [RuleOp, string | null, string, boolean][])('%s on %j with %j -> %s', (op, cell, value, expected) => {
    expect(ruleMatches(op, cell, value)).toBe(expected);
  });
});

describe('firstMatchingColor', () => {
  const rule = (column: string, op: RuleOp, value: string, color: RowHighlightRule['color'], enabled = true): RowHighlightRule => ({
    id: newRuleId(), column, op, value, color, enabled,
  });
  const index = new Map([['status', 0], ['total', 1]]);
  it.each([
    ['first matching rule wins', [rule('status', '=', 'failed', 'rose'), rule('total', '>', '9', 'amber')], ['failed', '10'], 'rose'],
    ['disabled rule skipped', [rule('status', '=', 'failed', 'rose', false), rule('total', '>', '9', 'amber')], ['failed', '10'], 'amber'],
    ['rule on a missing column skipped', [rule('gone', 'is_null', '', 'sky'), rule('total', '<', '9', 'violet')], ['x', '1'], 'violet'],
    ['nothing matches', [rule('status', 'contains', 'err', 'rose')], ['ok', '1'], undefined],
  ])('%s', (_name, rules, row, expected) => {
    expect(firstMatchingColor(rules, index, row)).toBe(expected);
  });
});

describe('rule storage', () => {
  const key = rulesKey('conn:1', 'shop', 'public', 'orders');
  beforeEach(() => localStorage.clear());
  it('uses the per-table key', () => {
    expect(key).toBe('brume.rowHighlights.v1:conn:1:shop:public:orders');
    expect(newRuleId()).toMatch(/^[0-9a-z]{7}$/);
  });
  it.each([
    ['missing key', null, []],
    ['unparsable text', '{oops', []],
    ['not a list', '{"id":"a"}', []],
    [
      'malformed entries dropped',
      JSON.stringify([{ id: 'a', column: 'c', op: '=', color: 'rose', value: '1', enabled: true }, { id: 1, column: 'c', op: '=', color: 'rose' }, null, 'x']),
      [{ id: 'a', column: 'c', op: '=', color: 'rose', value: '1', enabled: true }],
    ],
  ])('reading: %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(loadRules(key)).toEqual(expected);
  });
  it('writing an empty list removes the key', () => {
    const rules: RowHighlightRule[] = [{ id: 'abcdefg', column: 'c', op: 'is_null', value: '', color: 'sky', enabled: true }];
    saveRules(key, rules);
    expect(loadRules(key)).toEqual(rules);
    saveRules(key, []);
    expect(localStorage.getItem(key)).toBeNull();
  });
});
