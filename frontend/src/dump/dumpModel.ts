import type { AnonymizeRule, AnonymizeTableColumns, TableInfo } from '@/api/gen/types';
import { tableKey } from '@/sidebar/sidebarModel';

// A dump's selection names tables as the sidebar does: "schema.name", or the bare name.
export { tableKey };

// The tables whose key holds the filter text, ignoring case and surrounding blanks.
export function filterTables(tables: TableInfo[], filter: string): TableInfo[] {
  const f = filter.trim().toLowerCase();
  return f ? tables.filter((t) => tableKey(t).toLowerCase().includes(f)) : tables;
}

// The rounded share of done in total, at most 100; 0 while the total is unknown.
export function percent(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((done / total) * 100));
}

// The masking strategies offered for a column, in the order the lists show them.
export const STRATEGY_CHOICES: { value: string; label: string }[] = [
  { value: 'email', label: 'Email (@example-mail.test)' },
  { value: 'name', label: 'Full Name' },
  { value: 'first_name', label: 'First Name' },
  { value: 'last_name', label: 'Last Name' },
  { value: 'username', label: 'Username' },
  { value: 'phone', label: 'Phone (555-01xx)' },
  { value: 'address', label: 'Street Address' },
  { value: 'city', label: 'City' },
  { value: 'postcode', label: 'Postal Code' },
  { value: 'company', label: 'Company Name' },
  { value: 'ip', label: 'IP (TEST-NET)' },
  { value: 'password_hash', label: 'Password ("password")' },
  { value: 'dob', label: 'Date of Birth' },
  { value: 'card', label: 'Payment Card' },
  { value: 'tax_id', label: 'Tax / Gov ID' },
  { value: 'json_pii', label: 'JSON PII Scrub' },
  { value: 'text', label: 'Redacted Text' },
  { value: 'redact', label: 'Redact Token' },
  { value: 'null', label: 'Set NULL' },
];

// The rules whose "table.column strategy" holds the filter text, ignoring case.
export function filterRules(rules: AnonymizeRule[], filter: string): AnonymizeRule[] {
  const f = filter.trim().toLowerCase();
  return f ? rules.filter((r) => `${r.table}.${r.column} ${r.strategy}`.toLowerCase().includes(f)) : rules;
}

// The list with a hand-made rule: an existing rule of the column takes the strategy.
export function addRule(rules: AnonymizeRule[], table: AnonymizeTableColumns, column: string, strategy: string): AnonymizeRule[] {
  const same = (r: AnonymizeRule) => r.schema === table.schema && r.table === table.table && r.column === column;
  if (rules.some(same)) return rules.map((r) => (same(r) ? { ...r, strategy } : r));
  return [...rules, { schema: table.schema, table: table.table, column, colType: '', strategy, nullable: false, unique: false, reason: 'manual', example: '' }];
}

// The free-text columns that detection cannot judge ("table.column"), less those a rule masks.
export function uncheckedColumns(unchecked: AnonymizeTableColumns[], rules: AnonymizeRule[]): string[] {
  const masked = new Set(rules.map((r) => `${r.schema}\u0000${r.table}\u0000${r.column}`));
  return unchecked.flatMap((t) => (t.columns ?? []).filter((c) => !masked.has(`${t.schema}\u0000${t.table}\u0000${c}`)).map((c) => `${t.table}.${c}`));
}

export function rulesHeadline(count: number): string {
  return count === 0 ? 'No columns selected' : `${count} column${count === 1 ? '' : 's'} to anonymise`;
}
