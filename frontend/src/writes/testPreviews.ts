import type { Preview, StatementChange } from '@/api/gen/types';

// Preview records as the back end sends them, for the review tests.
export function statement(fields: Partial<StatementChange> = {}): StatementChange {
  return {
    sql: 'UPDATE users SET name = $1 WHERE id = 1',
    op: 'update',
    schema: 'public',
    table: 'users',
    primaryKey: ['id'],
    rowsAffected: 1,
    rows: [{ key: { id: '1' }, before: { id: '1', name: 'Ada' }, after: { id: '1', name: 'Grace' } }],
    truncated: false,
    undoable: true,
    reason: '',
    afterPending: false,
    ...fields,
  };
}

export function preview(fields: Partial<Preview> = {}): Preview {
  return {
    previewId: 'p1',
    connName: 'Shop DB',
    kind: 'postgres',
    env: 'staging',
    protection: 'confirm',
    requiresAuth: false,
    authFallback: false,
    plain: false,
    statements: [statement()],
    undoable: true,
    revertOf: 0,
    conflicts: [],
    ...fields,
  };
}
