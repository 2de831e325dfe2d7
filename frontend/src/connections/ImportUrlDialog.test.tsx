import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Connection } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { fakeBackend } from '@/test/fakeBackend';
import { ImportUrlDialog } from './ImportUrlDialog';
import { freshStoreEachTest, settle } from './screenTest';

const area = () => screen.getByLabelText('Connection URL');

freshStoreEachTest();

describe('ImportUrlDialog', () => {
  it('shows the supported schemes, the warning, then the summary of a draft', () => {
    render(<ImportUrlDialog onClose={() => {}} />);
    expect(screen.getByText('Supported:')).toBeTruthy();
    expect(screen.getByText('mongodb+srv://')).toBeTruthy();
    fireEvent.change(area(), { target: { value: 'nope://x' } });
    expect(screen.getByRole('alert').textContent).toContain('Unrecognized connection URL.');
    expect((screen.getByRole('button', { name: 'Save & Connect' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(area(), { target: { value: 'rediss://:pw@cache:6380/2' } });
    const summary = screen.getByTestId('url-summary');
    expect(summary.textContent).toContain('cache · 2');
    expect(summary.textContent).toContain('Database index');
    expect(summary.textContent).toContain('ACL User');
    expect(summary.textContent).toContain('cache:6380');
    expect(screen.getByTitle('Password detected (will be stored encrypted)')).toBeTruthy();
  });

  it('Enter opens the form with the draft; Shift+Enter does not', () => {
    render(<ImportUrlDialog onClose={() => {}} />);
    fireEvent.change(area(), { target: { value: 'mysql://root@db.example/app' } });
    fireEvent.keyDown(area(), { key: 'Enter', shiftKey: true });
    expect(useAppStore.getState().modal).toBeNull();
    fireEvent.keyDown(area(), { key: 'Enter' });
    expect(useAppStore.getState().modal).toMatchObject({ type: 'connection', draft: { kind: 'mysql', host: 'db.example', database: 'app', port: 3306, name: 'db · app' } });
  });

  it('Save & Connect saves the draft, refreshes, closes and connects; a failure keeps it open', async () => {
    let fail = true;
    const backend = fakeBackend({
      'ConnectionService.SaveConnection': (c: Connection) => {
        if (fail) throw new Error('name is required');
        return { ...c, id: 'new1' };
      },
      'ConnectionService.ListConnections': () => [],
    });
    const connectSaved = vi.fn(async () => {});
    useAppStore.setState({ connectSaved });
    const onClose = vi.fn();
    render(<ImportUrlDialog onClose={onClose} />);
    fireEvent.change(area(), { target: { value: 'mariadb://u:p@127.0.0.1:3307/shop' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save & Connect' }));
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Could not save connection', detail: 'name is required' });
    fail = false;
    fireEvent.keyDown(area(), { key: 'Enter', ctrlKey: true });
    await settle();
    const saved = backend.calls.filter((c) => c.name === 'ConnectionService.SaveConnection').pop()!.args[0] as Connection;
    expect(saved).toMatchObject({ kind: 'mariadb', host: '127.0.0.1', port: 3307, user: 'u', password: 'p', database: 'shop', name: 'shop', env: 'local', sslMode: 'prefer' });
    expect(onClose).toHaveBeenCalled();
    expect(connectSaved).toHaveBeenCalledWith('new1');
  });
});
