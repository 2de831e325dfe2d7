import type { QueryResult } from '@/api/gen/types';
import { finalisePlan, isObject, type QueryPlan } from './planModel';
import { readDuckdbPlan } from './readDuckdb';
import { readMysqlJson } from './readMysqlJson';
import { readMysqlTree } from './readMysqlTree';
import { readPostgresPlan } from './readPostgres';
import { readSqlitePlan } from './readSqlite';

type PlanRows = Pick<QueryResult, 'columns' | 'rows'>;

function chooseReader(dialect: string, result: PlanRows): QueryPlan | null {
  const columns = (result.columns ?? []).map((c) => c.name.toLowerCase());
  const rows = result.rows ?? [];
  if (dialect === 'sqlite' && columns.length === 4 && columns[1] === 'parent' && columns[3] === 'detail') {
    return readSqlitePlan(rows);
  }
  if (columns.length !== 1) return null;
  const text = rows
    .map((r) => (r && r.length ? (r[0] ?? '') : ''))
    .join('\n')
    .trim();
  if (text.startsWith('[') || text.startsWith('{')) {
    const doc: unknown = JSON.parse(text);
    if (dialect === 'duckdb') return readDuckdbPlan(doc);
    if (Array.isArray(doc) && isObject(doc[0]) && isObject(doc[0].Plan)) return readPostgresPlan(doc[0]);
    if (isObject(doc) && isObject(doc.query_block)) return readMysqlJson(doc);
    return null;
  }
  if (text.startsWith('->')) return readMysqlTree(text);
  return null;
}

// The plan in the rows of an EXPLAIN, or null when they hold none that can be read.
export function readPlan(dialect: string, result: PlanRows | null | undefined): QueryPlan | null {
  if (!result || !result.rows || result.rows.length === 0) return null;
  try {
    const plan = chooseReader(dialect, result);
    return plan ? finalisePlan(plan) : null;
  } catch {
    return null;
  }
}
