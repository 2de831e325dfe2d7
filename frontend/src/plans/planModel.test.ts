import { describe, expect, it } from 'vitest';
import type { QueryResult } from '@/api/gen/types';
import { finalisePlan, newNode, planInsights, type PlanNode } from './planModel';
import { readPlan } from './readPlan';

const text = (t: string) => ({ columns: [{ name: 'QUERY PLAN' }], rows: [[t]] }) as unknown as QueryResult;
const pg = (plan: object, analyzed = true) =>
  readPlan('postgres', text(JSON.stringify([{ Plan: plan, 'Planning Time': 0.1, ...(analyzed ? { 'Execution Time': 5 } : {}) }])))!;
const node = (op: string, f: Partial<PlanNode> = {}, children: PlanNode[] = []) => newNode(op, { ...f, children });

describe('slowest step', () => {
  it.each([
    { share: 0.15, hot: false },
    { share: 0.2, hot: true },
    { share: 0.5, hot: true },
  ])('a node with $share of the self time is flagged: $hot', ({ share, hot }) => {
    // Six nodes: one holds `share`, the rest split the remainder evenly.
    const rest = (1 - share) / 5;
    const leaves = [0, 1, 2, 3, 4].map((i) => node(`Other ${i}`, { selfMs: rest * 100, totalMs: rest * 100 }));
    const plan = finalisePlan({ root: node('Target', { selfMs: share * 100, totalMs: share * 100 + rest * 500 }, leaves), analyzed: true });
    expect(plan.root.flags.some((f) => f.kind === 'hot')).toBe(hot);
    if (hot) expect(plan.root.flags[0].text).toBe(`${Math.round(share * 100)}% of the time is spent here`);
    expect(plan.executionMs).toBeCloseTo(plan.root.totalMs!, 6);
  });

  it('picks the first node in pre-order on a tie and never flags unanalyzed plans', () => {
    const a = node('A', { totalMs: 5 });
    const b = node('B', { totalMs: 5 });
    const plan = finalisePlan({ root: node('Root', { totalMs: 10 }, [a, b]), analyzed: true });
    expect(a.flags.map((f) => f.kind)).toEqual(['hot']);
    expect(b.flags).toEqual([]);
    expect(plan.root.selfMs).toBe(0);
    const est = finalisePlan({ root: node('X', { totalMs: 3 }), analyzed: false });
    expect(est.root.flags).toEqual([]);
  });
});

describe('row estimates', () => {
  it.each([
    { name: 'over-estimate under a Limit', parent: 'Limit', est: 1000, act: 10, flagged: false },
    { name: 'over-estimate under Top N', parent: 'TOP N', est: 1000, act: 10, flagged: false },
    { name: 'under-estimate under a Limit', parent: 'Limit', est: 100, act: 10000, flagged: true },
    { name: 'over-estimate elsewhere', parent: 'Hash Join', est: 1000, act: 10, flagged: true },
    { name: 'small numbers', parent: 'Hash Join', est: 5, act: 90, flagged: false },
    { name: 'close enough', parent: 'Hash Join', est: 1000, act: 2000, flagged: false },
    { name: 'zero estimate, 100 rows', parent: 'Hash Join', est: 0, act: 100, flagged: true },
  ])('$name', ({ parent, est, act, flagged }) => {
    const leaf = node('Scan', { estRows: est, actRows: act, loops: 1 });
    finalisePlan({ root: node(parent, {}, [leaf]), analyzed: true });
    const f = leaf.flags.find((x) => x.kind === 'estimate');
    expect(!!f).toBe(flagged);
    if (f) expect(f.text).toBe(`Planner expected ${est.toLocaleString('en-US')} rows, got ${act.toLocaleString('en-US')}. Stale statistics? Try ANALYZE`);
  });

  it('skips nodes that never ran', () => {
    const leaf = node('Scan', { estRows: 5000, actRows: 0, loops: 0 });
    finalisePlan({ root: leaf, analyzed: true });
    expect(leaf.flags).toEqual([]);
  });
});

describe('PostgreSQL nodes', () => {
  it('multiplies times and removed rows by loops', () => {
    const plan = pg({ 'Node Type': 'Index Scan', 'Actual Loops': 3, 'Actual Total Time': 2, 'Actual Rows': 1, 'Plan Rows': 1, 'Rows Removed by Filter': 400 });
    expect(plan.root.totalMs).toBe(6);
    expect(plan.root.details).toContain('Rows Removed by Filter: 1,200');
    expect(plan.root.flags.some((f) => f.kind === 'filter')).toBe(true);
  });

  it.each([
    { name: 'hash in batches', fields: { 'Node Type': 'Hash', 'Hash Buckets': 1024, 'Hash Batches': 4, 'Peak Memory Usage': 60 }, text: 'Hash split into 4 batches on disk. Raising work_mem would keep it in memory.', detail: 'Hash: 1024 buckets, 4 batches, 60 kB' },
    { name: 'external sort', fields: { 'Node Type': 'Sort', 'Sort Method': 'External Merge', 'Sort Space Used': 900, 'Sort Space Type': 'Memory' }, text: 'Sort spilled to disk (900 kB). Raising work_mem would keep it in memory.', detail: 'Sort Method: External Merge (Memory 900 kB)' },
  ])('spill: $name', ({ fields, text: t, detail }) => {
    const plan = pg(fields, false);
    expect(plan.root.flags).toEqual([{ kind: 'spill', text: t, tone: 'warn' }]);
    expect(plan.root.details).toContain(detail);
  });

  it.each([
    { fields: { 'Node Type': 'Hash Join', 'Join Type': 'Left' }, op: 'Left Hash Join', target: undefined },
    { fields: { 'Node Type': 'Hash Join', 'Join Type': 'Inner' }, op: 'Hash Join', target: undefined },
    { fields: { 'Node Type': 'CTE Scan', 'CTE Name': 'x' }, op: 'CTE Scan', target: 'CTE x' },
    { fields: { 'Node Type': 'Function Scan', 'Function Name': 'generate_series', Alias: 'g' }, op: 'Function Scan', target: 'generate_series()' },
    { fields: { 'Node Type': 'Index Scan', 'Relation Name': 't', Alias: 't', 'Index Name': 't_pkey' }, op: 'Index Scan', target: 't using t_pkey' },
    { fields: {}, op: '?', target: undefined },
  ])('names $op', ({ fields, op, target }) => {
    const plan = pg(fields, false);
    expect(plan.root.op).toBe(op);
    expect(plan.root.target).toBe(target);
  });

  it('marks never executed nodes', () => {
    const plan = pg({ 'Node Type': 'Seq Scan', 'Relation Name': 't', 'Actual Loops': 0, 'Actual Rows': 0, 'Plan Rows': 5000 });
    expect(plan.root.details).toContain('Never executed');
  });
});

describe('MySQL tree filters', () => {
  it('flags a filter that read 5,000 rows to keep 10', () => {
    const tree = ['-> Filter: (t.a = 1)  (cost=500 rows=10) (actual time=0.1..3 rows=10 loops=1)', '    -> Table scan on t  (cost=500 rows=5000) (actual time=0.1..2 rows=5000 loops=1)'].join('\n');
    const plan = readPlan('mysql', text(tree))!;
    expect(plan.root.flags.find((f) => f.kind === 'filter')?.text).toBe('Read 5,000 rows to keep 10. An index on the filter columns may help');
  });

  it('holds several roots under one Query node', () => {
    const plan = readPlan('mysql', text('-> Rows fetched before execution\n-> Table scan on t  (cost=1 rows=2)\n    extra line'))!;
    expect(plan.root.op).toBe('Query');
    expect(plan.root.children.map((c) => c.op)).toEqual(['Rows fetched before execution', 'Table scan on t']);
    expect(plan.root.children[1].details).toEqual(['extra line']);
  });
});

describe('DuckDB spills', () => {
  it.each([
    { bytes: 3 * 1048576, mb: 3 },
    { bytes: 100 * 1024, mb: 1 },
  ])('$bytes bytes spilled reads $mb MB', ({ bytes, mb }) => {
    const profile = { operator: [{ name: 'ORDER_BY', operator_timing: 0.001, operator_cardinality: 5, extra_info: {}, children: [] }], system: { total_bytes_spilled: bytes } };
    const plan = readPlan('duckdb', text(JSON.stringify(profile)))!;
    expect(plan.root.op).toBe('Order By');
    expect(plan.root.flags.find((f) => f.kind === 'spill')?.text).toBe(`Spilled ${mb} MB to disk. Raising memory_limit would keep it in memory.`);
  });

  it('reads an unanalyzed plan list and table names', () => {
    const plan = readPlan(
      'duckdb',
      text(JSON.stringify([{ name: 'SEQ_SCAN ', children: [], extra_info: { Table: 'db.sales.orders', Filters: ['a>1'], 'Estimated Cardinality': '12' } }])),
    )!;
    expect(plan.analyzed).toBe(false);
    expect(plan.root).toMatchObject({ target: 'sales.orders', estRows: 12, details: ['Filters: a>1'] });
  });
});

describe('insights', () => {
  it('lists warnings by kind, leaving out info flags and scans of filtered nodes', () => {
    const scanned = node('Seq Scan', { estRows: 10 });
    const plan = finalisePlan({
      root: node('Root', {}, [
        node('A', { flags: [{ kind: 'scan', text: 's', tone: 'warn' }, { kind: 'filter', text: 'f', tone: 'warn' }] }),
        node('B', { flags: [{ kind: 'scan', text: 's2', tone: 'warn' }] }),
        node('C', { flags: [{ kind: 'spill', text: 'sp', tone: 'warn' }, { kind: 'scan', text: 'i', tone: 'info' }] }),
        scanned,
      ]),
      analyzed: false,
    });
    expect(planInsights(plan).map((i) => `${i.flag.kind} ${i.node.op}`)).toEqual(['spill C', 'filter A', 'scan B']);
  });
});
