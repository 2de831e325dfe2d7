import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '@/bridge';
import { initialState, useAppStore } from '@/store/appStore';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { PasswordDialog } from './PasswordDialog';

beforeEach(() => useAppStore.setState(initialState()));
afterEach(() => {
  cleanup();
  setTransport(null);
});

const conn = (user: string) => ({ id: 'c1', name: 'Prod DB', kind: 'postgres', user }) as never;
const input = () => screen.getByPlaceholderText('Enter database password') as HTMLInputElement;

describe('PasswordDialog', () => {
  const cases = [
    { name: 'missing, with a user', connections: [conn('app')], missing: true, title: 'Password for “Prod DB”', label: 'Password for app', subtitle: 'No database password is saved' },
    { name: 'rejected, without a user', connections: [conn('')], missing: false, title: 'Password for “Prod DB”', label: 'Database password', subtitle: 'The database rejected the current password' },
    { name: 'for a connection not in the store', connections: [], missing: false, title: 'Database Password Required', label: 'Database password', subtitle: 'rejected' },
  ];
  for (const c of cases) {
    it(`labels a prompt ${c.name}`, () => {
      useAppStore.setState({ connections: c.connections, passwordPrompt: { connectionId: 'c1', missing: c.missing, error: 'FATAL: password authentication failed', openTab: true } });
      render(<PasswordDialog />);
      const body = document.body.textContent ?? '';
      expect(body).toContain(c.title);
      expect(body).toContain(c.label);
      expect(body).toContain(c.subtitle);
      expect(body).toContain('FATAL: password authentication failed');
      expect((screen.getByRole('button', { name: 'Save & Connect' }) as HTMLButtonElement).disabled).toBe(true);
    });
  }

  it('saves the typed password and connects again', async () => {
    const backend = fakeBackend({
      'ConnectionService.GetConnection': () => ({ id: 'c1', name: 'Prod DB', kind: 'postgres', user: 'app', password: '' }),
      'ConnectionService.SaveConnection': (c: unknown) => c,
      'ConnectionService.ListConnections': () => [{ id: 'c1', name: 'Prod DB', kind: 'postgres', user: 'app' }],
      'ClientService.Connect': () => ({ key: 'conn:c1', name: 'Prod DB', env: 'local', kind: 'postgres', database: 'db', databases: null, source: 'saved', sourceId: 'c1', serverVersion: '' }),
      'ClientService.ListTables': () => [],
    });
    useAppStore.setState({ connections: [conn('app')], passwordPrompt: { connectionId: 'c1', missing: true, error: 'no password supplied', openTab: false } });
    render(<PasswordDialog />);
    fireEvent.change(input(), { target: { value: 's3cret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(input().type).toBe('text');
    await act(async () => {
      fireEvent.keyDown(input(), { key: 'Enter' });
      for (let i = 0; i < 6; i++) await flush();
    });
    const saved = backend.calls.find((c) => c.name === 'ConnectionService.SaveConnection')?.args[0] as { password: string };
    expect(saved.password).toBe('s3cret');
    expect(useAppStore.getState().passwordPrompt).toBeNull();
    expect(backend.count('ClientService.Connect')).toBe(1);
  });

  it('keeps the dialog when saving fails', async () => {
    fakeBackend({
      'ConnectionService.GetConnection': () => {
        throw new Error('not found');
      },
    });
    useAppStore.setState({ connections: [conn('app')], passwordPrompt: { connectionId: 'c1', missing: true, error: 'x', openTab: true } });
    render(<PasswordDialog />);
    fireEvent.change(input(), { target: { value: 'pw' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save & Connect' }));
      await flush();
      await flush();
    });
    expect(useAppStore.getState().passwordPrompt).not.toBeNull();
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Could not save password');
  });
});
