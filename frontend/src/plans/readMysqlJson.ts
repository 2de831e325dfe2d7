import { count, fillTotals, fullScanTest, isObject, newNode, num, wastefulFilterTest, type PlanNode, type QueryPlan } from './planModel';

type Obj = Record<string, unknown>;

const ACCESS: Record<string, string> = {
  ALL: 'Full scan',
  index: 'Full index scan',
  range: 'Index range scan',
  ref: 'Index lookup',
  eq_ref: 'Index lookup',
  ref_or_null: 'Index lookup',
  const: 'Constant lookup',
  system: 'Constant lookup',
  fulltext: 'Fulltext search',
  index_merge: 'Index merge',
  hash_ALL: 'Hash join scan',
  hash_index: 'Hash join lookup',
  hash_range: 'Hash join range',
};

const OPERATIONS: Record<string, string> = {
  query_block: 'Query block',
  nested_loop: 'Nested loop',
  filesort: 'Filesort',
  temporary_table: 'Temporary table',
  read_sorted_file: 'Read sorted file',
  'block-nl-join': 'Block nested loop join',
  union_result: 'Union',
  materialized: 'Materialized',
  duplicates_removal: 'Duplicates removal',
  grouping_operation: 'Grouping',
  ordering_operation: 'Ordering',
  duplicates_removal_operation: 'Duplicates removal',
  window_functions_computation: 'Window functions',
};

function operationName(key: string): string {
  const known = OPERATIONS[key];
  if (known) return known;
  const words = key.replace(/[_-]/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

const joined = (v: unknown) => (Array.isArray(v) ? v.join(', ') : String(v));

class Reader {
  constructor(private analyzed: boolean) {}

  table(o: Obj): PlanNode {
    const access = typeof o.access_type === 'string' ? o.access_type : '';
    const node = newNode(ACCESS[access] ?? (access || 'Table'));
    const name = typeof o.table_name === 'string' ? o.table_name : '?';
    node.target = o.key !== undefined ? `${name} using ${o.key}` : name;
    node.estRows = num(o.rows) ?? num(o.rows_examined_per_scan);
    node.cost = num(o.cost) ?? (isObject(o.cost_info) ? num(o.cost_info.read_cost) : undefined);
    if (o.attached_condition !== undefined) node.details.push(`Filter: ${o.attached_condition}`);
    if (o.possible_keys !== undefined) node.details.push(`Possible keys: ${joined(o.possible_keys)}`);
    if (o.ref !== undefined) node.details.push(`Ref: ${joined(o.ref)}`);
    if (this.analyzed) {
      node.loops = num(o.r_loops);
      node.actRows = num(o.r_rows);
      const tableMs = num(o.r_table_time_ms);
      if (tableMs !== undefined) node.selfMs = tableMs + (num(o.r_other_time_ms) ?? 0);
      const f = num(o.r_filtered);
      if (f !== undefined && node.actRows !== undefined) {
        const rows = node.actRows * (node.loops || 1);
        const removed = rows * (1 - f / 100);
        if (f < 100) node.details.push(`Filtered: kept ${f}% of ${count(rows)} rows`);
        wastefulFilterTest(node, removed, rows - removed);
      }
    }
    if (access === 'ALL') fullScanTest(node, name);
    node.children = this.children(o);
    return node;
  }

  operation(key: string, o: Obj): PlanNode {
    const node = newNode(operationName(key));
    if (o.sort_key !== undefined) node.details.push(`Sort key: ${o.sort_key}`);
    if (o.having_condition !== undefined) node.details.push(`Having: ${o.having_condition}`);
    if (o.r_sort_mode !== undefined) node.details.push(`Sort mode: ${o.r_sort_mode}`);
    node.cost = num(o.cost) ?? (isObject(o.cost_info) ? num(o.cost_info.query_cost) : undefined);
    if (this.analyzed) {
      node.loops = num(o.r_loops);
      const ms = num(o.r_total_time_ms);
      if (key === 'query_block') node.totalMs = ms;
      else if (ms !== undefined) node.selfMs = ms;
    }
    node.children = this.children(o);
    return node;
  }

  children(o: Obj): PlanNode[] {
    const out: PlanNode[] = [];
    for (const [key, v] of Object.entries(o)) {
      if (key === 'table' && isObject(v)) out.push(this.table(v));
      else if (Array.isArray(v)) {
        const nodes = v.filter(isObject).flatMap((el) => this.children(el));
        if (key === 'nested_loop') out.push(newNode('Nested loop', { children: nodes }));
        else out.push(...nodes);
      } else if (isObject(v) && key === 'query_specifications') out.push(...this.children(v));
      else if (isObject(v) && (key in OPERATIONS || /query_block|subquer|materiali|union|table|join|operation/.test(key))) {
        out.push(this.operation(key, v));
      }
    }
    return out;
  }
}

// EXPLAIN FORMAT=JSON of MySQL and MariaDB, and MariaDB's ANALYZE FORMAT=JSON.
export function readMysqlJson(doc: Obj): QueryPlan {
  const qb = doc.query_block as Obj;
  const analyzed = qb.r_loops !== undefined || qb.r_total_time_ms !== undefined;
  const root = new Reader(analyzed).operation('query_block', qb);
  if (analyzed) fillTotals(root);
  const opt = isObject(doc.query_optimization) ? num(doc.query_optimization.r_total_time_ms) : undefined;
  return { root, analyzed, planningMs: opt, executionMs: analyzed ? num(qb.r_total_time_ms) : undefined };
}
