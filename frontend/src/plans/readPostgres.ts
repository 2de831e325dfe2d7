import { count, flag, fullScanTest, isObject, newNode, num, wastefulFilterTest, type PlanNode, type QueryPlan } from './planModel';

const CONDITIONS = ['Index Cond', 'Recheck Cond', 'Hash Cond', 'Merge Cond', 'Join Filter', 'Filter'];
const LIST_KEYS = ['Sort Key', 'Group Key'];
const str = (v: unknown) => (v === undefined || v === null ? '?' : String(v));

function readNode(o: Record<string, unknown>, analyzed: boolean): PlanNode {
  const type = typeof o['Node Type'] === 'string' ? (o['Node Type'] as string) : '?';
  const join = o['Join Type'];
  const node = newNode(typeof join === 'string' && join !== 'Inner' ? `${join} ${type}` : type);

  const words: string[] = [];
  if (typeof o['Relation Name'] === 'string') {
    words.push(o['Relation Name'] as string);
    if (typeof o.Alias === 'string' && o.Alias !== o['Relation Name']) words.push(o.Alias);
  } else if (typeof o['CTE Name'] === 'string') words.push(`CTE ${o['CTE Name']}`);
  else if (typeof o['Function Name'] === 'string') words.push(`${o['Function Name']}()`);
  if (typeof o['Index Name'] === 'string') words.push(`using ${o['Index Name']}`);
  if (words.length) node.target = words.join(' ');

  if (typeof o.Strategy === 'string' && o.Strategy !== 'Plain') node.details.push(`Strategy: ${o.Strategy}`);
  for (const k of CONDITIONS) if (o[k] !== undefined) node.details.push(`${k}: ${o[k]}`);
  for (const k of LIST_KEYS) if (Array.isArray(o[k])) node.details.push(`${k}: ${(o[k] as unknown[]).join(', ')}`);
  if (o['Sort Method'] !== undefined) {
    node.details.push(`Sort Method: ${o['Sort Method']} (${str(o['Sort Space Type'])} ${str(o['Sort Space Used'])} kB)`);
  }
  if (o['Hash Batches'] !== undefined) {
    node.details.push(`Hash: ${str(o['Hash Buckets'])} buckets, ${o['Hash Batches']} batches, ${str(o['Peak Memory Usage'])} kB`);
  }
  node.estRows = num(o['Plan Rows']);
  node.cost = num(o['Total Cost']);

  if (analyzed) {
    node.loops = num(o['Actual Loops']);
    node.actRows = num(o['Actual Rows']);
    const per = node.loops || 1;
    const total = num(o['Actual Total Time']);
    if (total !== undefined) node.totalMs = total * per;
    const removed = ((num(o['Rows Removed by Filter']) ?? 0) + (num(o['Rows Removed by Join Filter']) ?? 0)) * per;
    if (removed !== 0) {
      node.details.push(`Rows Removed by Filter: ${count(removed)}`);
      wastefulFilterTest(node, removed);
    }
    const hit = num(o['Shared Hit Blocks']);
    const read = num(o['Shared Read Blocks']);
    if (hit !== undefined && (hit !== 0 || (read ?? 0) !== 0)) node.details.push(`Buffers: shared hit=${hit} read=${read ?? 0}`);
  }
  if (node.loops === 0) node.details.push('Never executed');

  const method = typeof o['Sort Method'] === 'string' ? o['Sort Method'] : '';
  if (o['Sort Space Type'] === 'Disk' || /external/i.test(method)) {
    flag(node, 'spill', `Sort spilled to disk (${str(o['Sort Space Used'])} kB). Raising work_mem would keep it in memory.`);
  }
  const batches = num(o['Hash Batches']);
  if (batches !== undefined && batches > 1) {
    flag(node, 'spill', `Hash split into ${batches} batches on disk. Raising work_mem would keep it in memory.`);
  }
  if (node.op === 'Seq Scan') fullScanTest(node, node.target ?? 'the table');

  if (Array.isArray(o.Plans)) for (const c of o.Plans) if (isObject(c)) node.children.push(readNode(c, analyzed));
  return node;
}

// The first element of EXPLAIN (FORMAT JSON).
export function readPostgresPlan(top: Record<string, unknown>): QueryPlan {
  const analyzed = top['Execution Time'] !== undefined;
  return {
    root: readNode(top.Plan as Record<string, unknown>, analyzed),
    analyzed,
    planningMs: num(top['Planning Time']),
    executionMs: num(top['Execution Time']),
  };
}
