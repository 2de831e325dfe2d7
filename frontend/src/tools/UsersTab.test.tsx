import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { DBUser, DBUserDetail, ExecuteResponse } from '@/api/gen/types';
import { freshStoreEachTest, settle } from '@/connections/screenTest';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend } from '@/test/fakeBackend';
import { UsersTab } from './UsersTab';

freshStoreEachTest();

const KEY = 'conn:pg';
const session: SessionEntry = {
  info: { key: KEY, name: 'PG', env: 'local', kind: 'postgres', database: 'app', databases: ['app'], source: 'saved', sourceId: 'pg', serverVersion: '15' },
  database: 'app',
  databases: ['app'],
  tables: [],
  favorites: [],
  tablesLoading: false,
};
const role = (name: string, over: Partial<DBUser> = {}): DBUser => ({
  name, superuser: false, canLogin: true, createDb: false, createRole: false, replication: false, bypassRls: false,
  locked: false, connLimit: -1, isSystem: name.startsWith('pg_'), ...over,
});
const roles = [role('pg_monitor', { canLogin: false }), role('app_reader'), role('postgres', { superuser: true })];
const detail = (name: string): DBUserDetail => ({
  user: roles.find((r) => r.name === name)!,
  grants: [],
  availablePrivileges: ['CONNECT', 'CREATE', 'TEMPORARY'],
  availableRoles: ['pg_monitor', 'readers'],
  databases: ['app'],
});
const tab = { id: 'u1', kind: 'users', sessionKey: KEY, database: 'app' };

function backend(buildSql: () => string, execute: () => ExecuteResponse) {
  return fakeBackend({
    'ClientService.ListDBUsers': () => roles,
    'ClientService.GetDBUserDetail': (_k: string, _d: string, name: string) => detail(name),
    'ClientService.BuildUpdateUserSQL': buildSql,
    'ClientService.ExecuteQuery': execute,
  });
}

describe('UsersTab', () => {
  it('selects the first ordinary role and shows system roles only on request', async () => {
    useAppStore.setState({ sessions: { [KEY]: session } });
    backend(() => '', () => ({ results: [], durationMs: 1, entryId: 0, fullTable: [] }) as unknown as ExecuteResponse);
    render(<UsersTab tab={tab} active />);
    await settle();
    expect(screen.getByText('Roles')).toBeTruthy();
    expect(document.querySelector('[data-user="app_reader"]')!.getAttribute('aria-current')).toBe('true');
    expect(document.querySelector('[data-user="pg_monitor"]')).toBeNull();
    fireEvent.click(screen.getByLabelText('Show system roles (1)'));
    expect(document.querySelector('[data-user="pg_monitor"]')).not.toBeNull();
    // Memberships offer the ordinary roles only.
    expect(screen.getByRole('button', { name: 'readers' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'pg_monitor' })).toBeNull();
  });

  it('a save whose text is empty runs nothing; a failing statement is reported', async () => {
    useAppStore.setState({ sessions: { [KEY]: session } });
    let sql = '';
    const fake = backend(
      () => sql,
      () => ({ results: [{ error: 'permission denied to create role' }], durationMs: 1, entryId: 0 }) as unknown as ExecuteResponse,
    );
    render(<UsersTab tab={tab} active />);
    await settle();
    fireEvent.click(screen.getByRole('switch', { name: 'Create DB' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Save Changes/ }));
    await settle();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'No changes to apply' });
    expect(fake.count('ClientService.ExecuteQuery')).toBe(0);
    sql = 'ALTER ROLE "app_reader" CREATEDB;';
    fireEvent.click(screen.getByRole('button', { name: /Save Changes/ }));
    await settle();
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ title: 'Could not update user', detail: 'permission denied to create role' });
    // The form keeps its edit.
    expect((screen.getByRole('button', { name: /Save Changes/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('Drop builds the statement, asks with it and runs it on confirmation', async () => {
    useAppStore.setState({ sessions: { [KEY]: session } });
    const asked: unknown[] = [];
    useAppStore.setState({ confirm: async (o) => (asked.push(o), true) });
    const fake = fakeBackend({
      'ClientService.ListDBUsers': () => roles,
      'ClientService.GetDBUserDetail': (_k: string, _d: string, name: string) => detail(name),
      'ClientService.BuildDropUserSQL': (_k: string, _d: string, name: string) => `DROP ROLE "${name}";`,
      'ClientService.ExecuteQuery': () => ({ results: [], durationMs: 1, entryId: 3 }),
    });
    render(<UsersTab tab={tab} active />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Drop app_reader' }));
    await settle();
    expect(asked[0]).toMatchObject({ title: 'Drop user “app_reader”?', sql: 'DROP ROLE "app_reader";', confirmLabel: 'Drop User', tone: 'danger', dialect: 'postgres' });
    expect(fake.calls.find((c) => c.name === 'ClientService.ExecuteQuery')!.args).toEqual([KEY, 'app', 'DROP ROLE "app_reader";']);
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ title: 'Dropped app_reader' });
    expect(useAppStore.getState().changesVersion[KEY]).toBe(1);
  });
});
