import { fullScanTest, newNode, type PlanNode, type QueryPlan } from './planModel';

// EXPLAIN QUERY PLAN rows: id, parent, (unused), detail.
export function readSqlitePlan(rows: (string | null)[][]): QueryPlan {
  const root = newNode('Query plan');
  const byId = new Map<string, PlanNode>([['0', root]]);
  for (const r of rows) {
    const detail = r[3] ?? '';
    const node = newNode(detail);
    const scan = /^SCAN (?:TABLE )?(\S+)(?: AS \S+)?$/.exec(detail);
    if (scan && scan[1] !== 'CONSTANT' && scan[1] !== 'SUBQUERY') fullScanTest(node, scan[1]);
    byId.set(r[0] ?? '', node);
    (byId.get(r[1] ?? '') ?? root).children.push(node);
  }
  return { root, analyzed: false };
}
