import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useAppStore } from '@/store/appStore';
import { fakeBackend } from '@/test/fakeBackend';
import { overDefaults } from './connectionUrl';
import { ConnectionsBackupDialog } from './ConnectionsBackupDialog';
import { freshStoreEachTest, settle } from './screenTest';

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

freshStoreEachTest();

describe('ConnectionsBackupDialog', () => {
  it('exports the selection with a typed path; a short passphrase keeps the button off', async () => {
    const backend = fakeBackend({
      'ConnectionService.ExportConnectionsBackup': (path: string) => ({ path, connectionCount: 3, folderCount: 0, includesSecrets: true, sizeBytes: 2048 }),
    });
    useAppStore.setState({ connections: [overDefaults({ id: 'x' })] });
    const onClose = vi.fn();
    render(<ConnectionsBackupDialog connectionIds={['a', 'b', 'c']} onClose={onClose} />);
    expect(screen.getByText('Ready to export 3 saved connections')).toBeTruthy();
    const [pass, confirm] = screen.getAllByPlaceholderText(/passphrase/i);
    fireEvent.change(pass, { target: { value: '1234567' } });
    fireEvent.change(confirm, { target: { value: '1234567' } });
    fireEvent.keyDown(confirm, { key: 'Enter' });
    expect(button('Export 3 Connections…').disabled).toBe(true);
    fireEvent.change(pass, { target: { value: '12345678' } });
    expect(screen.getByText('Does not match')).toBeTruthy();
    fireEvent.change(confirm, { target: { value: '12345678' } });
    fireEvent.change(screen.getByLabelText('Save to'), { target: { value: '/tmp/b.brume-backup' } });
    fireEvent.click(button('Export 3 Connections…'));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ConnectionService.ExportConnectionsBackup')!.args).toEqual(['/tmp/b.brume-backup', '12345678', true, ['a', 'b', 'c']]);
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Exported 3 connections', detail: 'b.brume-backup · 2.0 KB (encrypted with secrets)' });
    expect(onClose).toHaveBeenCalled();
  });

  it('with nothing saved the export is off', () => {
    fakeBackend({});
    render(<ConnectionsBackupDialog onClose={() => {}} />);
    expect(screen.getByText('No saved connections yet')).toBeTruthy();
    expect(button('Export 0 Connections…').disabled).toBe(true);
  });

  it('restore: wrong passphrase, preview, editing drops it, overwrite, result toast', async () => {
    const backend = fakeBackend({
      'ConnectionService.InspectConnectionsBackup': (_p: string, pass: string) => {
        if (pass !== 'right-pass') throw new Error('backup could not be decrypted: wrong passphrase or damaged file');
        return {
          exportedAt: 1,
          includesSecrets: true,
          folders: ['Work'],
          duplicateCount: 1,
          connections: [
            { name: 'PG', kind: 'postgres', env: 'production', target: 'h:5432/', groupName: 'Work', hasSecret: true, duplicate: true, existingId: 'x' },
            { name: 'My', kind: 'mariadb', env: 'local', target: 'h:3306/shop', groupName: '', hasSecret: true, duplicate: false },
          ],
        };
      },
      'ConnectionService.ImportConnectionsBackup': () => ({ imported: 1, overwritten: 1, skipped: 0, folders: 0 }),
      'ConnectionService.ListConnections': () => [],
      'ConnectionService.ListFolders': () => [],
    });
    render(<ConnectionsBackupDialog initialMode="import" onClose={() => {}} />);
    expect(button('Decrypt & Preview').disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Backup File (.brume-backup)'), { target: { value: '/tmp/b.brume-backup' } });
    const pass = screen.getByPlaceholderText('Passphrase used when exporting');
    fireEvent.change(pass, { target: { value: 'wrong-pass' } });
    fireEvent.keyDown(pass, { key: 'Enter' });
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('wrong passphrase');
    fireEvent.change(pass, { target: { value: 'right-pass' } });
    fireEvent.click(button('Decrypt & Preview'));
    await settle();
    expect(screen.getByTestId('backup-preview').textContent).toContain('Decrypted 2 connections · 1 folder');
    expect(screen.getByText('Exists')).toBeTruthy();
    expect(screen.getByText('1 matching connection found:')).toBeTruthy();
    fireEvent.change(pass, { target: { value: 'right-pass ' } });
    expect(screen.queryByTestId('backup-preview')).toBeNull();
    fireEvent.change(pass, { target: { value: 'right-pass' } });
    fireEvent.click(button('Decrypt & Preview'));
    await settle();
    fireEvent.click(screen.getByRole('radio', { name: 'Overwrite' }));
    fireEvent.click(button('Restore 2 Connections'));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ConnectionService.ImportConnectionsBackup')!.args).toEqual(['/tmp/b.brume-backup', 'right-pass', 'overwrite']);
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Backup restored', detail: '1 imported · 1 overwritten' });
  });
});
