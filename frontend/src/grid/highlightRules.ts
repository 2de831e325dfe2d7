// Row highlight rules: a colour for rows whose cell matches a condition. Kept per table in
// local storage.

import type { Cell } from '@/api/gen/types';
import { readStorage } from '@/lib/storage';
import type { Row } from './gridModel';

export type RuleOp = '=' | '!=' | 'contains' | '!contains' | '>' | '<' | 'is_null' | 'not_null';
export type HighlightColor = 'rose' | 'amber' | 'emerald' | 'sky' | 'violet';

export interface RowHighlightRule {
  id: string;
  column: string;
  op: RuleOp;
  value: string;
  color: HighlightColor;
  enabled: boolean;
}

export const RULE_OPS: { op: RuleOp; label: string; needsValue: boolean }[] = [
  { op: '=', label: '=', needsValue: true },
  { op: '!=', label: '≠', needsValue: true },
  { op: 'contains', label: 'contains', needsValue: true },
  { op: '!contains', label: '!contains', needsValue: true },
  { op: '>', label: '>', needsValue: true },
  { op: '<', label: '<', needsValue: true },
  { op: 'is_null', label: 'IS NULL', needsValue: false },
  { op: 'not_null', label: 'NOT NULL', needsValue: false },
];

export const HIGHLIGHT_COLORS: { key: HighlightColor; label: string }[] = [
  { key: 'rose', label: 'Red' },
  { key: 'amber', label: 'Amber' },
  { key: 'emerald', label: 'Green' },
  { key: 'sky', label: 'Blue' },
  { key: 'violet', label: 'Violet' },
];

export function rulesKey(sessionKey: string, database: string, schema: string, table: string): string {
  return `brume.rowHighlights.v1:${sessionKey}:${database}:${schema}:${table}`;
}

export function newRuleId(): string {
  let id = '';
  while (id.length < 7) id += Math.random().toString(36).slice(2);
  return id.slice(0, 7);
}

export function loadRules(key: string): RowHighlightRule[] {
  try {
    const parsed: unknown = JSON.parse(readStorage(key) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (r): r is RowHighlightRule =>
        !!r && typeof r === 'object' && ['id', 'column', 'op', 'color'].every((f) => typeof (r as Record<string, unknown>)[f] === 'string'),
    );
  } catch {
    return [];
  }
}

export function saveRules(key: string, rules: RowHighlightRule[]): void {
  try {
    if (rules.length === 0) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, JSON.stringify(rules));
  } catch {
    /* the rules last for this page only */
  }
}

export function ruleMatches(op: RuleOp, cell: Cell | undefined, value: string): boolean {
  if (op === 'is_null') return cell === null || cell === undefined;
  if (op === 'not_null') return cell !== null && cell !== undefined;
  if (cell === null || cell === undefined) return false;
  const a = cell.toLowerCase();
  const b = value.toLowerCase();
  switch (op) {
    case '=':
      return a === b;
    case '!=':
      return a !== b;
    case 'contains':
      return a.includes(b);
    case '!contains':
      return !a.includes(b);
    case '>':
    case '<': {
      const x = cell.trim() === '' ? NaN : Number(cell);
      const y = value.trim() === '' ? NaN : Number(value);
      const cmp = Number.isFinite(x) && Number.isFinite(y) ? x - y : cell < value ? -1 : cell > value ? 1 : 0;
      return op === '>' ? cmp > 0 : cmp < 0;
    }
  }
  return false;
}

// First matching colour ("First matching rule wins").
export function firstMatchingColor(rules: readonly RowHighlightRule[], columnIndex: ReadonlyMap<string, number>, row: Row): HighlightColor | undefined {
  for (const rule of rules) {
    if (!rule.enabled) continue;
    const c = columnIndex.get(rule.column);
    if (c === undefined) continue;
    if (ruleMatches(rule.op, row[c], rule.value ?? '')) return rule.color;
  }
  return undefined;
}
