// WHERE texts built by the table tab: the visual filter builder, filter by values and
// following a reference. Names are always quoted and values written as literals.

import type { Cell, Column } from '@/api/gen/types';
import { dialectKind, quoteIdent, sqlLiteral, type SqlDialect } from '@/lib/sqlTextTools';

export const FILTER_OPS = ['=', '!=', '>', '>=', '<', '<=', 'LIKE', 'NOT LIKE', 'IN', 'IS NULL', 'IS NOT NULL'] as const;
export type FilterOp = (typeof FILTER_OPS)[number];

export interface FilterCondition {
  id: string;
  column: string;
  op: FilterOp;
  value: string;
}

export const opNeedsValue = (op: FilterOp) => op !== 'IS NULL' && op !== 'IS NOT NULL';

// Text types compare with LIKE as they are; anything else (jsonb, numbers, uuid, enums)
// is read as text first where the engine would refuse LIKE on it.
const TEXT_TYPE = /^(?:text|citext|name|bpchar|char|character|varchar|character varying|nchar|nvarchar|string|clob|tinytext|mediumtext|longtext)\b/i;

export function likeTarget(dialect: SqlDialect, column: string, type: string): string {
  const q = quoteIdent(dialect, column);
  if (TEXT_TYPE.test(type.trim())) return q;
  const kind = dialectKind(dialect);
  if (kind === 'postgres') return `CAST(${q} AS TEXT)`;
  if (kind === 'duckdb') return `CAST(${q} AS VARCHAR)`;
  return q;  // MySQL, MariaDB and SQLite compare any value with LIKE as text
}

export function conditionsToWhere(conditions: readonly FilterCondition[], columns: readonly Column[], dialect: SqlDialect): string {
  const parts: string[] = [];
  for (const cond of conditions) {
    if (!cond.column) continue;
    const col = columns.find((c) => c.name === cond.column);
    const type = col?.type ?? '';
    const q = quoteIdent(dialect, cond.column);
    if (!opNeedsValue(cond.op)) {
      parts.push(`${q} ${cond.op}`);
      continue;
    }
    if (cond.value.trim() === '') continue;
    if (cond.op === 'IN') {
      const items = cond.value.split(',').map((v) => v.trim()).filter((v) => v !== '');
      if (items.length) parts.push(`${q} IN (${items.map((v) => sqlLiteral(dialect, v, type)).join(', ')})`);
    } else if (cond.op === 'LIKE' || cond.op === 'NOT LIKE') {
      const pattern = cond.value.includes('%') ? cond.value : `%${cond.value}%`;
      parts.push(`${likeTarget(dialect, cond.column, type)} ${cond.op} ${sqlLiteral(dialect, pattern)}`);
    } else {
      parts.push(`${q} ${cond.op} ${sqlLiteral(dialect, cond.value, type)}`);
    }
  }
  return parts.join(' AND ');
}

export function valuesToWhere(column: Column, values: readonly Cell[], dialect: SqlDialect): string {
  const q = quoteIdent(dialect, column.name);
  const distinct = [...new Set(values.filter((v): v is string => v !== null))];
  const hasNull = values.some((v) => v === null);
  if (distinct.length === 0) return `${q} IS NULL`;
  if (distinct.length === 1 && !hasNull) return `${q} = ${sqlLiteral(dialect, distinct[0], column.type)}`;
  const parts = [`${q} IN (${distinct.map((v) => sqlLiteral(dialect, v, column.type)).join(', ')})`];
  if (hasNull) parts.push(`${q} IS NULL`);
  return parts.join(' OR ');
}

export function referenceWhere(refColumn: string, value: string, dialect: SqlDialect): string {
  return `${quoteIdent(dialect, refColumn)} = ${sqlLiteral(dialect, value)}`;
}
