import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { QueryResult } from '@/api/gen/types';
import { QueryPlanView, planRows } from './QueryPlanView';
import { readPlan } from './readPlan';

afterEach(cleanup);
const planOf = (dialect: string, file: string) =>
  readPlan(dialect, { columns: [{ name: 'QUERY PLAN' }], rows: [[readFileSync(path.join(__dirname, 'fixtures', file), 'utf8')]] } as unknown as QueryResult)!;
const headings = (c: HTMLElement) => [...c.querySelectorAll('.sticky > div')].map((d) => d.textContent);

describe('QueryPlanView', () => {
  it.each([
    { file: 'pg-analyze-join.json', measurable: true, head: ['Operation', 'Rows', 'Est. rows', 'Loops', 'Self time'], line: /Execution 23\.9 ms.*Planning 0\.58 ms/ },
    { file: 'pg-estimated-seqscan.json', measurable: true, head: ['Operation', 'Est. rows', 'Cost'], line: /Estimated plan\. Shift\+Click Explain/ },
    { file: 'pg-estimated-seqscan.json', measurable: false, head: ['Operation', 'Est. rows', 'Cost'], line: /^Query plan$/ },
  ])('$file shows its columns and header', ({ file, measurable, head, line }) => {
    const { container } = render(<QueryPlanView plan={planOf('postgres', file)} measurable={measurable} />);
    expect(headings(container)).toEqual(head);
    expect(container.querySelector('.border-b')!.textContent).toMatch(line);
  });

  it('shows SQLite plans with the operation column alone and the note', () => {
    const r = JSON.parse(readFileSync(path.join(__dirname, 'fixtures', 'sqlite-join.json'), 'utf8'));
    const plan = readPlan('sqlite', { columns: r.columns.map((name: string) => ({ name })), rows: r.rows } as unknown as QueryResult)!;
    const { container } = render(<QueryPlanView plan={plan} measurable={false} note="Not measured: ANALYZE would run this write." />);
    expect(headings(container)).toEqual(['Operation']);
    expect(screen.getByText('Not measured: ANALYZE would run this write.')).toBeTruthy();
  });

  it('reveals a collapsed node from its insight and draws the hot bar red', () => {
    const { container } = render(<QueryPlanView plan={planOf('postgres', 'pg-analyze-join.json')} />);
    fireEvent.click(screen.getAllByLabelText('Collapse')[0]);
    expect(container.querySelectorAll('[data-plan-node]').length).toBe(1);
    const hot = container.querySelector('[data-insight="hot"]')!;
    expect(hot.textContent).toContain('Slowest step');
    expect(hot.textContent).toContain('Seq Scan · orders o');
    fireEvent.click(hot);
    const row = container.querySelector('[data-plan-node="5"]')!;
    expect(row.getAttribute('aria-selected')).toBe('true');
    expect((row.querySelector('[data-self-bar]') as HTMLElement).style.width).toBe('100%');
    expect(row.querySelector('[data-self-bar]')!.className).toContain('bg-rose-500');
    expect(row.textContent).toContain('83% of the time is spent here');
  });

  it.each([
    [999, '999'],
    [12345.6, '12,346'],
    [1_000_000, '1.0M'],
    [2_560_000, '2.6M'],
  ])('writes %d rows as %s', (n, s) => expect(planRows(n)).toBe(s));
});
