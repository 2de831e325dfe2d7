import type { RowValues, StatementChange } from '@/api/gen/types';
import { engineFamily, type EngineFamily } from '@/lib/engines';
import { formatCount } from '@/lib/format';

export interface WriteUnitLabels {
  one: string;
  many: string;
  field: string;
  fields: string;
  other: string;
}

export const writeUnitLabels: Record<EngineFamily, WriteUnitLabels> = {
  document: { one: 'document', many: 'documents', field: 'Field', fields: 'fields', other: 'CMD' },
  keyvalue: { one: 'key', many: 'keys', field: 'Field', fields: 'fields', other: 'CMD' },
  sql: { one: 'row', many: 'rows', field: 'Column', fields: 'columns', other: 'SQL' },
};

export const unitsOf = (kind: string | undefined) => writeUnitLabels[engineFamily(kind)];

// At most this many rows of one statement are listed.
export const MAX_LISTED_ROWS = 200;

export const AUTH_CANCELLED_BANNER = "Authentication was cancelled. Nothing was written — apply again when you're ready.";

const cell = (v: string | null | undefined) => (v === null || v === undefined ? 'NULL' : v);

// The key's columns in key order (all key columns when no order is known).
export function keyText(key: RowValues | null | undefined, primaryKey: string[] | null | undefined): string {
  const k = key ?? {};
  const cols = primaryKey && primaryKey.length ? primaryKey.filter((c) => c in k) : Object.keys(k);
  return cols.map((c) => `${c}=${cell(k[c])}`).join(', ');
}

// Null and missing are the same value in a row; a document tells a missing field from null.
const norm = (v: string | null | undefined) => (v === undefined ? null : v);

// Columns of either image whose values differ, in first-seen order.
export function changedColumns(before: RowValues | null | undefined, after: RowValues | null | undefined, missingIsNull = true): string[] {
  const b = before ?? {};
  const a = after ?? {};
  const cols = [...Object.keys(b), ...Object.keys(a).filter((c) => !(c in b))];
  if (!missingIsNull) return cols.filter((c) => (c in b) !== (c in a) || b[c] !== a[c]);
  return cols.filter((c) => norm(b[c]) !== norm(a[c]));
}

// The statements as one script for the read-only SQL view.
export function statementText(statements: StatementChange[], kind: string | undefined): string {
  const keyValue = engineFamily(kind) === 'keyvalue';
  return statements
    .map((s) => {
      const sql = s.sql.trim();
      return keyValue ? sql : `${sql.replace(/;$/, '')};`;
    })
    .join('\n');
}

// The note given with a heading that already says the statement can't be previewed or undone.
export function reasonNote(reason: string | undefined): string {
  if (!reason || reason.endsWith("can't be previewed or undone")) return '';
  return reason;
}

export function reviewSubtitle(opts: { revert: boolean; kind: string | undefined; pending: boolean }): string {
  const family = engineFamily(opts.kind);
  if (opts.revert) {
    const what = family === 'document' ? 'documents' : family === 'keyvalue' ? 'keys' : 'rows';
    return `This restores the ${what} to how they were before the change${opts.pending ? '' : ', in one transaction'}.`;
  }
  if (family === 'keyvalue') {
    return "Nothing has been written yet. Redis can't roll back, so applying runs under WATCH/MULTI and captures the new values atomically.";
  }
  if (opts.pending) return 'Nothing has been written yet. This server has no transactions, so each statement applies on its own.';
  return 'Nothing has been written yet. Applying runs exactly this, in one transaction.';
}

export function applyLabel(revert: boolean, requiresAuth: boolean): string {
  const verb = revert ? 'Revert' : 'Apply';
  return requiresAuth ? `${verb} with Password` : verb;
}

// The last line under a statement's rows, when not all of them are listed.
export function moreRowsText(s: Pick<StatementChange, 'truncated' | 'rowsAffected'>, rowCount: number, units: WriteUnitLabels): string {
  const listed = Math.min(rowCount, MAX_LISTED_ROWS);
  if (s.truncated) {
    return `${formatCount(s.rowsAffected)} ${units.many} (too many to preview in full; first ${listed} shown)`;
  }
  if (rowCount > listed) return `and ${formatCount(rowCount - listed)} more ${units.many}`;
  return '';
}
