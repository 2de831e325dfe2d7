import { fullScanTest, newNode, num, wastefulFilterTest, type PlanNode, type QueryPlan } from './planModel';

// The text of EXPLAIN FORMAT=TREE and EXPLAIN ANALYZE: one node per arrow, nested by column.
export function readMysqlTree(text: string): QueryPlan {
  let analyzed = false;
  const roots: PlanNode[] = [];
  const stack: { col: number; node: PlanNode }[] = [];
  let last: PlanNode | null = null;
  for (const line of text.split(/\r?\n/)) {
    const col = line.indexOf('->');
    if (col < 0) {
      if (line.trim() && last) last.details.push(line.trim());
      continue;
    }
    const body = line.slice(col + 2).trim();
    const cut = /\s+\((?:cost=|actual time=|never executed)/.exec(body);
    const node = newNode(cut ? body.slice(0, cut.index) : body);
    const cost = /\(cost=([^\s.)]+(?:\.\d+)?)(?:\.\.[^\s)]+)? rows=([^\s)]+)\)/.exec(body);
    if (cost) {
      node.cost = num(cost[1]);
      node.estRows = num(cost[2]);
    }
    const actual = /\(actual time=([^\s.]+(?:\.\d+)?)\.\.([^\s)]+) rows=([^\s)]+) loops=([^\s)]+)\)/.exec(body);
    if (actual) {
      analyzed = true;
      node.loops = num(actual[4]);
      node.actRows = num(actual[3]);
      const end = num(actual[2]);
      if (end !== undefined) node.totalMs = end * (node.loops || 1);
    } else if (/\(never executed\)/.test(body)) {
      analyzed = true;
      node.loops = 0;
      node.details.push('Never executed');
    }
    const scan = /^Table scan on (\S+)/.exec(node.op);
    if (scan && !scan[1].startsWith('<')) fullScanTest(node, scan[1]);

    while (stack.length && stack[stack.length - 1].col >= col) stack.pop();
    if (stack.length) stack[stack.length - 1].node.children.push(node);
    else roots.push(node);
    stack.push({ col, node });
    last = node;
  }
  if (analyzed) {
    const visit = (n: PlanNode) => {
      if (n.op.startsWith('Filter:') && n.children.length === 1) {
        const c = n.children[0];
        const removed = (c.actRows ?? 0) * (c.loops ?? 1) - (n.actRows ?? 0) * (n.loops ?? 1);
        wastefulFilterTest(n, removed);
      }
      n.children.forEach(visit);
    };
    roots.forEach(visit);
  }
  const root = roots.length === 1 ? roots[0] : newNode('Query', { children: roots });
  return { root, analyzed };
}
