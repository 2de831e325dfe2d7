import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { freshStoreEachTest, settle } from '@/connections/screenTest';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend } from '@/test/fakeBackend';
import { BackupRestoreDialog } from './BackupRestoreDialog';

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const table = (schema: string, name: string) => ({ schema, name, type: 'table', rowEstimate: 0 });

freshStoreEachTest();

function withSession() {
  useAppStore.setState({
    sessions: {
      k: {
        info: { key: 'k', name: 'Shop', env: 'local', kind: 'postgres', database: 'shop' },
        database: 'shop',
        databases: ['shop'],
        tables: [table('public', 'users'), table('public', 'orders'), table('audit', 'log')],
        favorites: [],
        tablesLoading: false,
      } as unknown as SessionEntry,
    },
  });
}

describe('BackupRestoreDialog', () => {
  it('starts with the given table selected and dumps exactly the selection', async () => {
    withSession();
    const backend = fakeBackend({
      'ClientService.DumpDatabase': (_k: string, _d: string, o: { filePath: string }) => ({ path: o.filePath, tables: 1, rows: 3, bytes: 2048, maskedColumns: 0, durationMs: 12 }),
    });
    render(<BackupRestoreDialog sessionKey="k" database="shop" initialTables={['public.orders']} onClose={() => {}} />);
    expect(screen.getByRole('radio', { name: 'Selected (1)' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('option', { name: 'public.orders' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByRole('switch', { name: 'Gzip compress (.sql.gz)' }));
    expect(screen.getByRole('radio', { name: 'Backup / Dump (.sql.gz)' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Save to'), { target: { value: '/tmp/o.sql' } });
    fireEvent.click(button('Choose File & Dump…'));
    await settle();
    const call = backend.calls.find((c) => c.name === 'ClientService.DumpDatabase')!;
    expect(call.args).toEqual(['k', 'shop', { filePath: '/tmp/o.sql', tables: ['public.orders'], includeSchema: true, includeData: true, dropTables: false, gzip: true, anonymize: false, anonymizeRules: [], batchSize: 200 }]);
    expect(screen.getByText('Exported 1 tables (3 rows · 2.0 KB) in 12.0 ms')).toBeTruthy();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Database dump complete', detail: '1 tables · 3 rows (2.0 KB)' });
  });

  it('refuses an empty selection and a dump of nothing, without calling the back end', async () => {
    withSession();
    const backend = fakeBackend({});
    render(<BackupRestoreDialog sessionKey="k" database="shop" onClose={() => {}} />);
    fireEvent.click(screen.getByRole('radio', { name: 'Selected (0)' }));
    expect(screen.getByRole('radio', { name: 'Selected (3)' })).toBeTruthy();
    fireEvent.click(screen.getByText('None'));
    fireEvent.click(button('Choose File & Dump…'));
    expect(screen.getByRole('alert').textContent).toBe('Select at least one table to dump.');
    fireEvent.click(screen.getByRole('switch', { name: 'Schema (DDL)' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Table Data (INSERTs)' }));
    expect(button('Choose File & Dump…').disabled).toBe(true);
    await settle();
    expect(backend.calls).toEqual([]);
  });

  it('restores a file in one transaction after confirmation and reports failed statements in amber', async () => {
    withSession();
    const backend = fakeBackend({
      'ClientService.PickRestoreFile': () => ({ path: '/tmp/d.sql', name: 'd.sql', size: 4096 }),
      'ClientService.PrepareRestore': () => ({
        confirmId: 'c1', connName: 'Shop', env: 'staging', protection: 'confirm', requiresAuth: false, action: 'restore',
        fileName: 'd.sql', statements: 9, bytes: 4096, statement: '',
      }),
      'ClientService.RestoreDatabase': () => ({ filePath: '/tmp/d.sql', statements: 7, errors: 2, firstError: 'syntax error', bytesRead: 4096, durationMs: 5 }),
      'ClientService.ListTables': () => [],
    });
    render(<BackupRestoreDialog sessionKey="k" database="shop" initialMode="restore" onClose={() => {}} />);
    expect(button('Restore into shop').disabled).toBe(true);
    fireEvent.click(button('Browse…'));
    await settle();
    expect(screen.getByText('4.0 KB · /tmp/d.sql')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Run in single transaction' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Continue on statement errors' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Run in single transaction' }));
    expect(screen.queryByRole('switch', { name: 'Continue on statement errors' })).toBeNull();
    fireEvent.click(button('Restore into shop'));
    await settle();
    expect(useAppStore.getState().confirmState).toMatchObject({
      title: 'Restore “d.sql” into shop?',
      message:
        "On Shop (confirm connection), this runs 9 statements from d.sql (4.0 KB) without a row preview. The change log " +
        "records the restore but can't undo it. Runs inside a single transaction and rolls back on error.",
      confirmLabel: 'Restore SQL',
    });
    useAppStore.getState().confirmState!.resolve(true);
    await settle();
    const call = backend.calls.find((c) => c.name === 'ClientService.RestoreDatabase')!;
    expect(backend.calls.find((c) => c.name === 'ClientService.PrepareRestore')!.args).toEqual(['k', 'shop', '/tmp/d.sql']);
    expect(call.args).toEqual(['k', 'shop', { filePath: '/tmp/d.sql', wrapTransaction: true, continueOnError: false }, 'c1', null]);
    expect(screen.getByText('Executed 7 statements in 5.0 ms (2 errors)')).toBeTruthy();
    expect(screen.getByText('syntax error')).toBeTruthy();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ kind: 'info', title: 'Restored with 2 errors' });
  });
});

describe('BackupRestoreDialog anonymiser', () => {
  const plan = {
    rules: [
      { schema: 'public', table: 'users', column: 'email', colType: 'text', strategy: 'email', unique: true, reason: 'email address', example: 'maya.hayes.1a2b@example-mail.test' },
      { schema: 'public', table: 'users', column: 'phone', colType: 'text', strategy: 'phone', reason: 'phone number', example: '+1-555-123-4567' },
    ],
    tables: [
      { schema: 'public', table: 'users', columns: ['email', 'phone', 'notes'] },
      { schema: 'public', table: 'orders', columns: ['memo'] },
    ],
    unchecked: [
      { schema: 'public', table: 'users', columns: ['notes'] },
      { schema: 'public', table: 'orders', columns: ['memo'] },
    ],
  };

  it('proposes columns, lets them be edited and dumps with the edited rules', async () => {
    withSession();
    const backend = fakeBackend({
      'ClientService.DetectAnonymizePlan': () => plan,
      'ClientService.PickDumpDestination': () => '/tmp/shop-anon.sql',
      'ClientService.DumpDatabase': () => ({ path: '/tmp/shop-anon.sql', tables: 3, rows: 10, bytes: 1024, maskedColumns: 2, durationMs: 3 }),
    });
    render(<BackupRestoreDialog sessionKey="k" database="shop" initialTables={['public.users']} onClose={() => {}} />);
    fireEvent.click(screen.getByRole('switch', { name: 'Anonymise data' }));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ClientService.DetectAnonymizePlan')!.args).toEqual(['k', 'shop', ['public.users']]);
    expect(screen.getByText('2 columns to anonymise')).toBeTruthy();
    // Free text is named as not checked until a rule masks it.
    expect(screen.getByRole('note', { name: 'Columns not checked' }).textContent).toBe('Not checked (free text): users.notes, orders.memo');

    fireEvent.change(screen.getByLabelText('Strategy of users.phone'), { target: { value: 'null' } });
    fireEvent.click(button('Add Column'));
    fireEvent.change(screen.getByLabelText('Table'), { target: { value: 'public.orders' } });
    expect((screen.getByLabelText('Column') as HTMLSelectElement).value).toBe('memo');
    fireEvent.change(screen.getByLabelText('Strategy'), { target: { value: 'text' } });
    fireEvent.click(button('Add'));
    expect(screen.getByText('3 columns to anonymise')).toBeTruthy();
    expect(screen.getByRole('note', { name: 'Columns not checked' }).textContent).toBe('Not checked (free text): users.notes');
    fireEvent.click(screen.getAllByRole('button', { name: 'Skip masking this column' })[0]);
    expect(screen.getByText('2 columns to anonymise')).toBeTruthy();

    fireEvent.click(button('Choose File & Dump…'));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ClientService.PickDumpDestination')!.args).toEqual(['shop', false, true]);
    const options = backend.calls.find((c) => c.name === 'ClientService.DumpDatabase')!.args[2] as { anonymize: boolean; anonymizeRules: { column: string; strategy: string; reason?: string }[] };
    expect(options.anonymize).toBe(true);
    expect(options.anonymizeRules.map((r) => [r.column, r.strategy, r.reason])).toEqual([
      ['phone', 'null', 'phone number'],
      ['memo', 'text', 'manual'],
    ]);
    expect(screen.getByText('Exported 3 tables (10 rows · 1.0 KB · 2 PII cols anonymised) in 3.0 ms')).toBeTruthy();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Anonymised dump complete', detail: '3 tables · 10 rows · 2 PII cols masked (1.0 KB)' });
  });

  it('hides the panel without table data, detects again when the selection changes and shows an empty list', async () => {
    withSession();
    const backend = fakeBackend({ 'ClientService.DetectAnonymizePlan': () => plan });
    const detections = () => backend.calls.filter((c) => c.name === 'ClientService.DetectAnonymizePlan').length;
    render(<BackupRestoreDialog sessionKey="k" database="shop" onClose={() => {}} />);
    fireEvent.click(screen.getByRole('switch', { name: 'Anonymise data' }));
    await settle();
    expect(detections()).toBe(1);
    fireEvent.click(screen.getByRole('radio', { name: 'Selected (0)' }));
    await settle();
    expect(detections()).toBe(2);
    fireEvent.click(screen.getByRole('radio', { name: 'Restore (.sql / .gz)' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Backup / Dump (.sql)' }));
    await settle();
    expect(detections()).toBe(3);
    for (const b of screen.getAllByRole('button', { name: 'Skip masking this column' })) fireEvent.click(b);
    expect(screen.getByText('No columns selected')).toBeTruthy();

    fireEvent.click(screen.getByRole('switch', { name: 'Table Data (INSERTs)' }));
    expect(screen.queryByRole('group', { name: 'Anonymiser' })).toBeNull();
    expect(screen.queryByRole('switch', { name: 'Anonymise data' })).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Table Data (INSERTs)' }));
    expect(screen.getByRole('switch', { name: 'Anonymise data' }).getAttribute('aria-checked')).toBe('false');
  });
});
