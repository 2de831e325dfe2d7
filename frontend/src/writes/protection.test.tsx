import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FullTableWrite, TableInfo } from '@/api/gen/types';
import { resolveProtection } from '@/lib/protection';
import { fullTableWriteConfirm } from './fullTableWriteConfirm';
import { ProtectionBadge } from './ProtectionBadge';
import { ProtectionPicker, protectionHint } from './ProtectionPicker';

afterEach(cleanup);

describe('effective protection', () => {
  it.each([
    ['', 'production', 'locked'],
    ['', 'staging', 'confirm'],
    ['', 'local', 'open'],
    ['', '', 'open'],
    [undefined, undefined, 'open'],
    ['open', 'production', 'open'],
    ['confirm', 'local', 'confirm'],
    ['locked', 'staging', 'locked'],
    ['bogus', 'production', 'locked'],
  ])('stored %j with tag %j is %s', (level, env, want) => {
    expect(resolveProtection(level, env)).toBe(want);
  });
});

describe('protection badge and picker', () => {
  it.each([
    ['open', false, null],
    ['open', true, 'Open'],
    ['confirm', false, 'Confirm'],
    ['locked', false, 'Locked'],
  ] as const)('%s (show open %s) reads %j', (level, showOpen, label) => {
    const { container } = render(<ProtectionBadge level={level} showOpen={showOpen} />);
    const badge = container.querySelector('[data-protection]');
    expect(badge?.textContent ?? null).toBe(label);
    if (badge) expect(badge.getAttribute('title')).toMatch(/^(Changes apply|Every change)/);
  });

  it.each([
    ['', 'production', 'Follows the Production tag: Locked. Every change shows a preview and needs your account password to apply.'],
    ['', 'staging', 'Follows the Staging tag: Confirm. Every change shows a preview of the rows it touches before it applies.'],
    ['', 'local', 'Follows the Local tag: Open. Changes apply immediately and are recorded in Changes.'],
    ['open', 'production', 'Changes apply immediately and are recorded in Changes.'],
  ] as const)('hint of %j on %s', (value, env, hint) => {
    expect(protectionHint(value, env)).toBe(hint);
  });

  it('offers four choices and reports the chosen value', () => {
    const onChange = vi.fn();
    render(<ProtectionPicker value="" env="production" onChange={onChange} />);
    const radios = screen.getAllByRole('radio');
    expect(radios.map((r) => r.textContent)).toEqual(['Follow tag', 'Open', 'Confirm', 'Locked']);
    expect(radios[0].getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText(/^Follows the Production tag: Locked\./)).toBeTruthy();
    fireEvent.click(radios[3]);
    fireEvent.click(radios[0]);
    expect(onChange.mock.calls).toEqual([['locked'], ['']]);
  });
});

describe('whole-table confirmation', () => {
  const tables: TableInfo[] = [
    { schema: 'public', name: 'orders', type: 'table', rowEstimate: 12345 },
    { schema: 'public', name: 'users', type: 'table', rowEstimate: 0 },
  ];
  const del = (table: string): FullTableWrite => ({ op: 'delete', table, statement: `DELETE FROM ${table}` });
  const upd = (table: string): FullTableWrite => ({ op: 'update', table, statement: `UPDATE ${table} SET a = 1` });

  it.each([
    [
      'one DELETE on a table with an estimate',
      [del('orders')],
      {},
      'Delete every row in orders?',
      'This DELETE has no WHERE clause, so it will delete all ~12,345 rows in orders.',
      'Delete all rows',
    ],
    [
      'an UPDATE and a DELETE',
      [upd('orders'), del('users')],
      {},
      'Change or delete every row in 2 tables?',
      '2 statements have no WHERE clause: UPDATE orders (all ~12,345 rows), DELETE users (every row).',
      'Run anyway',
    ],
    [
      'two UPDATEs',
      [upd('orders'), upd('missing')],
      {},
      'Change every row in 2 tables?',
      '2 statements have no WHERE clause: UPDATE orders (all ~12,345 rows), UPDATE missing (every row).',
      'Run anyway',
    ],
    [
      'a MongoDB deleteMany with an empty filter',
      [del('events')],
      { documents: true },
      'Delete every document in events?',
      'This DELETE has an empty filter, so it will delete every document in events.',
      'Delete all documents',
    ],
    [
      'a table estimated at 0 and an unnamed one',
      [upd('')],
      {},
      'Change every row in the table?',
      'This UPDATE has no WHERE clause, so it will change every row in the table.',
      'Run anyway',
    ],
  ])('%s', (_, writes, opts, title, message, label) => {
    const c = fullTableWriteConfirm(writes, tables, { ...opts, dialect: 'postgres', env: 'staging' });
    expect(c).toEqual({
      title,
      message,
      confirmLabel: label,
      tone: 'danger',
      sql: writes.map((w) => w.statement).join(';\n'),
      dialect: 'postgres',
      env: 'staging',
    });
  });

  it('a schema-qualified table finds its estimate; no table list gives every row', () => {
    expect(fullTableWriteConfirm([del('public.orders')], tables).message).toContain('all ~12,345 rows');
    expect(fullTableWriteConfirm([del('orders')], null).message).toContain('every row');
  });
});
