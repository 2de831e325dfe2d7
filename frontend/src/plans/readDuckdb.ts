import { flag, isObject, newNode, num, type PlanNode, type QueryPlan } from './planModel';

type Obj = Record<string, unknown>;
const DETAIL_KEYS = ['Join Type', 'Conditions', 'Filters', 'Groups', 'Aggregates', 'Order By', 'Top', 'Function'];
const WRAPPERS = new Set(['RESULT_COLLECTOR', 'EXPLAIN_ANALYZE', 'EXPLAIN']);

const titleCase = (name: string) =>
  name
    .split('_')
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase())
    .join(' ');

function readNode(o: Obj, analyzed: boolean): PlanNode {
  const node = newNode(titleCase(typeof o.name === 'string' ? o.name : typeof o.operator_name === 'string' ? o.operator_name : '?'));
  const extra = isObject(o.extra_info) ? o.extra_info : {};
  if (typeof extra.Table === 'string') {
    const parts = extra.Table.split('.');
    node.target = parts.length >= 3 && parts[parts.length - 2] === 'main' ? parts[parts.length - 1] : parts.slice(-2).join('.');
  }
  for (const k of DETAIL_KEYS) {
    const v = extra[k];
    if (v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0)) continue;
    node.details.push(`${k}: ${Array.isArray(v) ? v.join(', ') : String(v)}`);
  }
  node.estRows = num(extra['Estimated Cardinality']);
  if (analyzed) {
    node.actRows = num(o.operator_cardinality) ?? num(o.intermediate_rows);
    node.loops = 1;
    const t = num(o.operator_timing) ?? num(o.timing);
    if (t !== undefined) node.selfMs = t * 1000;
    const scanned = num(o.rows_scanned);
    if (scanned !== undefined && scanned !== node.actRows) node.details.push(`Rows scanned: ${scanned}`);
  }
  if (Array.isArray(o.children)) for (const c of o.children) if (isObject(c)) node.children.push(readNode(c, analyzed));
  return node;
}

function totals(n: PlanNode): number {
  n.totalMs = (n.selfMs ?? 0) + n.children.reduce((s, c) => s + totals(c), 0);
  return n.totalMs;
}

const nameOf = (o: Obj) => (typeof o.name === 'string' ? o.name : typeof o.operator_name === 'string' ? o.operator_name : '');

// EXPLAIN (FORMAT JSON) and EXPLAIN (ANALYZE, FORMAT JSON) of DuckDB.
export function readDuckdbPlan(doc: unknown): QueryPlan | null {
  let ops: Obj[];
  let analyzed = false;
  if (isObject(doc) && Array.isArray(doc.operator)) {
    analyzed = true;
    ops = doc.operator.filter(isObject);
  } else if (Array.isArray(doc) && doc.length > 0) ops = doc.filter(isObject);
  else return null;
  while (ops.length === 1 && WRAPPERS.has(nameOf(ops[0])) && Array.isArray(ops[0].children)) ops = ops[0].children.filter(isObject);
  if (ops.length === 0) return null;
  const nodes = ops.map((o) => readNode(o, analyzed));
  const root = nodes.length === 1 ? nodes[0] : newNode('Query', { children: nodes });
  if (analyzed) totals(root);
  const profile = isObject(doc) ? doc : {};
  const spilled = isObject(profile.system) ? num(profile.system.total_bytes_spilled) : undefined;
  if (spilled !== undefined && spilled > 0) {
    flag(root, 'spill', `Spilled ${Math.max(1, Math.round(spilled / 1048576))} MB to disk. Raising memory_limit would keep it in memory.`);
  }
  const plan: QueryPlan = { root, analyzed };
  if (analyzed) {
    const q = isObject(profile.query) ? num(profile.query.total_time) : undefined;
    if (q !== undefined) plan.executionMs = q * 1000;
    const phases = ['parser', 'planner', 'optimizer', 'physical_planner'].reduce(
      (s, k) => s + (isObject(profile[k]) ? (num((profile[k] as Obj).total_time) ?? 0) : 0),
      0,
    );
    if (phases !== 0) plan.planningMs = phases * 1000;
  }
  return plan;
}
