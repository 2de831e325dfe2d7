import { formatCount } from '@/lib/format';

export type FlagKind = 'hot' | 'spill' | 'estimate' | 'filter' | 'scan';

export interface PlanFlag {
  kind: FlagKind;
  text: string;
  tone: 'warn' | 'info';
}

export interface PlanNode {
  id: number;
  op: string;
  target?: string;
  details: string[];
  children: PlanNode[];
  flags: PlanFlag[];
  estRows?: number;
  cost?: number;
  loops?: number;
  actRows?: number;
  totalMs?: number;
  selfMs?: number;
}

export interface QueryPlan {
  root: PlanNode;
  analyzed: boolean;
  planningMs?: number;
  executionMs?: number;
}

export interface Insight {
  node: PlanNode;
  flag: PlanFlag;
}

export const KIND_ORDER: FlagKind[] = ['hot', 'spill', 'estimate', 'filter', 'scan'];

export function newNode(op: string, fields: Partial<PlanNode> = {}): PlanNode {
  return { id: 0, op, details: [], children: [], flags: [], ...fields };
}

// A JSON number, or non-blank text holding one; anything else is absent.
export function num(v: unknown): number | undefined {
  let n: number;
  if (typeof v === 'number') n = v;
  else if (typeof v === 'string' && v.trim() !== '') n = Number(v);
  else return undefined;
  return Number.isFinite(n) ? n : undefined;
}

export const count = (n: number) => formatCount(Math.round(n));

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function flag(node: PlanNode, kind: FlagKind, text: string, tone: PlanFlag['tone'] = 'warn'): void {
  node.flags.push({ kind, text, tone });
}

export function fullScanTest(node: PlanNode, table: string): void {
  const n = Math.max(node.estRows ?? 0, (node.actRows ?? 0) * (node.loops || 1));
  if (node.estRows !== undefined && n < 1000) flag(node, 'scan', `Reads every row of ${table}`, 'info');
  else flag(node, 'scan', `Reads every row of ${table}. An index on the filtered columns may help`);
}

export function wastefulFilterTest(node: PlanNode, removed: number, kept = (node.actRows ?? 0) * (node.loops || 1)): void {
  if (removed >= 1000 && removed > kept) {
    flag(node, 'filter', `Read ${count(removed + kept)} rows to keep ${count(kept)}. An index on the filter columns may help`);
  }
}

export function walk(node: PlanNode, visit: (n: PlanNode, ancestors: PlanNode[]) => void, ancestors: PlanNode[] = []): void {
  visit(node, ancestors);
  const next = [...ancestors, node];
  for (const c of node.children) walk(c, visit, next);
}

const childTotal = (n: PlanNode) => n.children.reduce((sum, c) => sum + (c.totalMs ?? 0), 0);

// Fills totals bottom-up from self times, for readers that only measure each step alone.
export function fillTotals(node: PlanNode): void {
  for (const c of node.children) fillTotals(c);
  if (node.totalMs !== undefined) return;
  const timed = node.children.some((c) => c.totalMs !== undefined);
  if (node.selfMs !== undefined || timed) node.totalMs = (node.selfMs ?? 0) + childTotal(node);
}

const limited = (ancestors: PlanNode[]) => ancestors.some((a) => /^(limit|top n)\b/i.test(a.op));

export function finalisePlan(plan: QueryPlan): QueryPlan {
  const nodes: PlanNode[] = [];
  walk(plan.root, (n, ancestors) => {
    n.id = nodes.length;
    nodes.push(n);
    if (n.totalMs !== undefined && n.selfMs === undefined) n.selfMs = Math.max(0, n.totalMs - childTotal(n));
    if (!plan.analyzed || n.estRows === undefined || n.actRows === undefined || !n.loops) return;
    const est = n.estRows;
    const act = n.actRows;
    const under = act >= 10 * Math.max(est, 1);
    const over = est >= 10 * Math.max(act, 1) && !limited(ancestors);
    if (Math.max(est, act) >= 100 && (under || over)) {
      flag(n, 'estimate', `Planner expected ${count(est)} rows, got ${count(act)}. Stale statistics? Try ANALYZE`);
    }
  });
  if (!plan.analyzed) return plan;
  if (plan.executionMs === undefined) plan.executionMs = plan.root.totalMs;
  let sum = 0;
  let hot: PlanNode | null = null;
  for (const n of nodes) {
    sum += n.selfMs ?? 0;
    if (n.selfMs !== undefined && (!hot || n.selfMs > (hot.selfMs ?? 0))) hot = n;
  }
  if (hot && sum > 0 && (hot.selfMs ?? 0) / sum >= 0.2) {
    hot.flags.unshift({ kind: 'hot', text: `${Math.round(((hot.selfMs ?? 0) / sum) * 100)}% of the time is spent here`, tone: 'warn' });
  }
  return plan;
}

export function planInsights(plan: QueryPlan): Insight[] {
  const out: Insight[] = [];
  walk(plan.root, (node) => {
    const filtered = node.flags.some((f) => f.kind === 'filter');
    for (const f of node.flags) {
      if (f.tone !== 'warn' || (f.kind === 'scan' && filtered)) continue;
      out.push({ node, flag: f });
    }
  });
  return out.sort((a, b) => KIND_ORDER.indexOf(a.flag.kind) - KIND_ORDER.indexOf(b.flag.kind));
}
