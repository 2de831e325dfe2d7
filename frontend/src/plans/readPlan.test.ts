import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { QueryResult } from '@/api/gen/types';
import { planInsights, walk, type PlanNode, type QueryPlan } from './planModel';
import { readPlan } from './readPlan';

const fixture = (name: string) => readFileSync(path.join(__dirname, 'fixtures', name), 'utf8');
// The service hands back an EXPLAIN as one text column.
const textResult = (text: string, column = 'QUERY PLAN') => ({ columns: [{ name: column }], rows: [[text]] }) as unknown as QueryResult;
const sqliteResult = (name: string) => {
  const r = JSON.parse(fixture(name));
  return { columns: r.columns.map((n: string) => ({ name: n })), rows: r.rows } as unknown as QueryResult;
};

function nodes(plan: QueryPlan): PlanNode[] {
  const out: PlanNode[] = [];
  walk(plan.root, (n) => out.push(n));
  return out;
}
const flagsOf = (plan: QueryPlan) =>
  nodes(plan)
    .filter((n) => n.flags.length)
    .map((n) => `${n.op}: ${n.flags.map((f) => `${f.kind}${f.tone === 'info' ? '(info)' : ''}`).join(',')}`);
const insightsOf = (plan: QueryPlan) => planInsights(plan).map((i) => `${i.flag.kind} ${i.node.op}`);

// Real EXPLAIN output captured from PostgreSQL 15, MariaDB 10.11 and SQLite here; MySQL 8 and
// DuckDB answers recorded in their own formats.
describe.each([
  {
    name: 'PostgreSQL EXPLAIN of a filtered seq scan',
    dialect: 'postgres',
    result: textResult(fixture('pg-estimated-seqscan.json')),
    analyzed: false,
    ops: ['Seq Scan'],
    flags: ['Seq Scan: scan(info)'],
    insights: [],
    node: { at: 0, target: 'orders', estRows: 937, cost: 1887, details: ["Filter: (status = 'open'::text)"] },
  },
  {
    name: 'PostgreSQL EXPLAIN ANALYZE of a join with a wasteful filter',
    dialect: 'postgres',
    result: textResult(fixture('pg-analyze-join.json')),
    analyzed: true,
    ops: ['Sort', 'Aggregate', 'Hash Join', 'Seq Scan', 'Hash', 'Seq Scan'],
    flags: ['Seq Scan: scan', 'Seq Scan: hot,filter,scan'],
    insights: ['hot Seq Scan', 'filter Seq Scan', 'scan Seq Scan'],
    root: { planningMs: 0.58, executionMs: 23.921 },
    node: {
      at: 5,
      target: 'orders o',
      details: ["Filter: (status = 'open'::text)", 'Rows Removed by Filter: 99,000', 'Buffers: shared hit=637 read=0'],
      flag: 'Read 100,000 rows to keep 1,000. An index on the filter columns may help',
    },
  },
  {
    name: 'PostgreSQL EXPLAIN ANALYZE of a sort that spilled',
    dialect: 'postgres',
    result: textResult(fixture('pg-analyze-sort-spill.json')),
    analyzed: true,
    ops: ['Sort', 'Seq Scan'],
    flags: ['Sort: hot,spill', 'Seq Scan: scan'],
    insights: ['hot Sort', 'spill Sort', 'scan Seq Scan'],
    node: {
      at: 0,
      details: ['Sort Key: total DESC, id', 'Sort Method: external merge (Disk 2824 kB)'],
      flag: 'Sort spilled to disk (2824 kB). Raising work_mem would keep it in memory.',
    },
  },
  {
    name: 'PostgreSQL EXPLAIN ANALYZE under a Limit: no over-estimate flag, loops multiply times',
    dialect: 'postgres',
    result: textResult(fixture('pg-analyze-limit.json')),
    analyzed: true,
    ops: ['Limit', 'Nested Loop', 'Seq Scan', 'Memoize', 'Index Scan'],
    flags: ['Seq Scan: scan', 'Memoize: hot'],
    insights: ['hot Memoize', 'scan Seq Scan'],
    node: { at: 4, target: 'customers using customers_pkey', loops: 99, totalMs: 0.001 * 99 },
  },
  {
    name: 'MariaDB EXPLAIN FORMAT=JSON',
    dialect: 'mariadb',
    result: textResult(fixture('mariadb-estimated.json'), 'EXPLAIN'),
    analyzed: false,
    ops: ['Query block', 'Nested loop', 'Full scan'],
    flags: ['Full scan: scan'],
    insights: ['scan Full scan'],
    node: { at: 2, target: 'orders', estRows: 100035 },
  },
  {
    name: 'MariaDB ANALYZE FORMAT=JSON of a join',
    dialect: 'mariadb',
    result: textResult(fixture('mariadb-analyze-join.json'), 'ANALYZE'),
    analyzed: true,
    ops: ['Query block', 'Filesort', 'Temporary table', 'Nested loop', 'Full scan', 'Index lookup'],
    flags: ['Full scan: hot,filter,scan'],
    insights: ['hot Full scan', 'filter Full scan'],
    root: { planningMs: 0.148140096, executionMs: 32.45181129 },
    node: {
      at: 4,
      target: 'o',
      actRows: 100000,
      details: ["Filter: o.`status` = 'open' and o.customer_id is not null", 'Filtered: kept 1% of 100,000 rows'],
      flag: 'Read 100,000 rows to keep 1,000. An index on the filter columns may help',
    },
  },
  {
    name: 'MariaDB ANALYZE FORMAT=JSON of a tiny table',
    dialect: 'mariadb',
    result: textResult(fixture('mariadb-analyze-tiny.json'), 'ANALYZE'),
    analyzed: true,
    ops: ['Query block', 'Nested loop', 'Full scan'],
    flags: ['Full scan: hot,scan(info)'],
    insights: ['hot Full scan'],
  },
  {
    name: 'MySQL EXPLAIN ANALYZE tree',
    dialect: 'mysql',
    result: textResult(fixture('mysql-tree-analyze.txt'), 'EXPLAIN'),
    analyzed: true,
    ops: [
      'Sort: `count(*)` DESC',
      'Table scan on <temporary>',
      'Aggregate using temporary table',
      'Nested loop inner join',
      "Filter: (o.`status` = 'open')",
      'Table scan on o',
      'Single-row index lookup on c using PRIMARY (id=o.customer_id)',
    ],
    flags: [
      'Nested loop inner join: estimate',
      "Filter: (o.`status` = 'open'): filter,estimate",
      'Table scan on o: hot,scan',
    ],
    insights: [
      'hot Table scan on o',
      'estimate Nested loop inner join',
      "estimate Filter: (o.`status` = 'open')",
      "filter Filter: (o.`status` = 'open')",
      'scan Table scan on o',
    ],
    root: { executionMs: 38.9, planningMs: undefined },
    node: { at: 6, loops: 1000, actRows: 1, estRows: 1, cost: 0.25, totalMs: 2.09 },
  },
  {
    name: 'MySQL FORMAT=TREE estimate',
    dialect: 'mysql',
    result: textResult(fixture('mysql-tree-estimated.txt'), 'EXPLAIN'),
    analyzed: false,
    ops: ['Limit: 10 row(s)', "Filter: (orders.`status` = 'open')", 'Table scan on orders'],
    flags: ['Table scan on orders: scan'],
    insights: ['scan Table scan on orders'],
  },
  {
    name: 'MySQL EXPLAIN ANALYZE with a step never executed',
    dialect: 'mysql',
    result: textResult(fixture('mysql-tree-never.txt'), 'EXPLAIN'),
    analyzed: true,
    ops: ['Nested loop inner join', 'Filter: (t.id > 100)', 'Table scan on t', 'Index lookup on u using idx_t (t_id=t.id)'],
    flags: ['Table scan on t: hot,scan(info)'],
    insights: ['hot Table scan on t'],
    node: { at: 3, loops: 0, details: ['Never executed'] },
  },
  {
    name: 'MySQL EXPLAIN FORMAT=JSON',
    dialect: 'mysql',
    result: textResult(fixture('mysql-explain.json'), 'EXPLAIN'),
    analyzed: false,
    ops: ['Query block', 'Nested loop', 'Full scan', 'Index lookup'],
    flags: ['Full scan: scan'],
    insights: ['scan Full scan'],
    root: { cost: 11063.75 },
    node: { at: 3, target: 'c using PRIMARY', cost: 1000.25, details: ['Possible keys: PRIMARY', 'Ref: shop.o.customer_id'] },
  },
  {
    name: 'SQLite EXPLAIN QUERY PLAN of a join',
    dialect: 'sqlite',
    result: sqliteResult('sqlite-join.json'),
    analyzed: false,
    ops: ['Query plan', 'SCAN o', 'SEARCH c USING INTEGER PRIMARY KEY (rowid=?)', 'USE TEMP B-TREE FOR GROUP BY', 'USE TEMP B-TREE FOR ORDER BY'],
    flags: ['SCAN o: scan'],
    insights: ['scan SCAN o'],
  },
  {
    name: 'SQLite constant row',
    dialect: 'sqlite',
    result: sqliteResult('sqlite-constant.json'),
    analyzed: false,
    ops: ['Query plan', 'SCAN CONSTANT ROW'],
    flags: [],
    insights: [],
  },
  {
    name: 'SQLite compound query nests by parent',
    dialect: 'sqlite',
    result: sqliteResult('sqlite-union.json'),
    analyzed: false,
    ops: ['Query plan', 'COMPOUND QUERY', 'LEFT-MOST SUBQUERY', 'SEARCH orders USING INDEX orders_status (status=?)', 'UNION ALL', 'SEARCH orders USING INTEGER PRIMARY KEY (rowid=?)', 'LIST SUBQUERY 2', 'SCAN orders'],
    flags: ['SCAN orders: scan'],
    insights: ['scan SCAN orders'],
  },
  {
    name: 'DuckDB EXPLAIN ANALYZE profile',
    dialect: 'duckdb',
    result: textResult(fixture('duckdb-analyze.json'), 'explain_value'),
    analyzed: true,
    ops: ['Hash Group By', 'Table Scan'],
    flags: ['Hash Group By: hot,spill'],
    insights: ['hot Hash Group By', 'spill Hash Group By'],
    root: { executionMs: 6.1, planningMs: 0.5 },
    node: { at: 1, target: 'orders', totalMs: 0.8, details: [] },
  },
])('$name', ({ dialect, result, analyzed, ops, flags, insights, root, node }) => {
  const plan = readPlan(dialect, result)!;
  it('reads the tree', () => {
    expect(plan).not.toBeNull();
    expect(plan.analyzed).toBe(analyzed);
    expect(nodes(plan).map((n) => n.op)).toEqual(ops);
    expect(nodes(plan).map((n) => n.id)).toEqual(ops.map((_, i) => i));
  });
  it('flags and lists insights', () => {
    expect(flagsOf(plan)).toEqual(flags);
    expect(insightsOf(plan)).toEqual(insights);
  });
  if (root) {
    it('reads the plan figures', () => {
      const { cost, ...times } = root as Record<string, number | undefined>;
      for (const [k, v] of Object.entries(times)) {
        if (v === undefined) expect(plan[k as keyof QueryPlan], k).toBeUndefined();
        else expect(plan[k as keyof QueryPlan], k).toBeCloseTo(v, 6);
      }
      if (cost !== undefined) expect(plan.root.cost).toBe(cost);
    });
  }
  if (node) {
    it('reads the node in detail', () => {
      const { at, flag, totalMs, ...fields } = node as Record<string, unknown> & { at: number; flag?: string; totalMs?: number };
      const n = nodes(plan)[at];
      expect(n).toMatchObject(fields);
      if (totalMs !== undefined) expect(n.totalMs).toBeCloseTo(totalMs, 6);
      if (flag) expect(n.flags.map((f) => f.text)).toContain(flag);
    });
  }
});

describe('choosing a reader', () => {
  it.each([
    { name: 'no rows', dialect: 'postgres', result: { columns: [{ name: 'QUERY PLAN' }], rows: [] } },
    { name: 'unparsable JSON', dialect: 'postgres', result: textResult('[{"Plan": {"Node Type": "Seq') },
    { name: 'JSON of another shape', dialect: 'postgres', result: textResult('{"a": 1}') },
    { name: 'plain rows', dialect: 'postgres', result: { columns: [{ name: 'id' }, { name: 'name' }], rows: [['1', 'a']] } },
    { name: 'SQLite-shaped rows elsewhere', dialect: 'postgres', result: sqliteResult('sqlite-join.json') },
    { name: 'text that is no tree', dialect: 'mysql', result: textResult('Seq Scan on t') },
  ])('$name gives no plan', ({ dialect, result }) => {
    expect(readPlan(dialect, result as unknown as QueryResult)).toBeNull();
  });

  it('joins the rows of a one-column plan split over several rows', () => {
    const lines = fixture('mysql-tree-estimated.txt').trimEnd().split('\n');
    const plan = readPlan('mysql', { columns: [{ name: 'EXPLAIN' }], rows: lines.map((l) => [l]) } as unknown as QueryResult);
    expect(plan?.root.children[0].children[0].op).toBe('Table scan on orders');
  });
});
