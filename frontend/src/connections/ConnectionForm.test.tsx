import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Connection } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { fakeBackend } from '@/test/fakeBackend';
import { overDefaults } from './connectionUrl';
import { ConnectionForm } from './ConnectionForm';
import { freshStoreEachTest, settle } from './screenTest';


const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

freshStoreEachTest();

describe('ConnectionForm', () => {
  it('new PostgreSQL: quick fill, test failure then success, save and connect', async () => {
    const backend = fakeBackend({
      'ConnectionService.TestConnection': (c: Connection) => {
        if (c.password !== 'right') throw new Error('password authentication failed for user "app"');
      },
      'ConnectionService.SaveConnection': (c: Connection) => ({ ...c, id: 'abc' }),
      'ConnectionService.ListConnections': () => [],
      'ConnectionService.ListFolders': () => [],
    });
    const onClose = vi.fn();
    const connectSaved = vi.fn(async () => {});
    useAppStore.setState({ connectSaved });
    render(<ConnectionForm onClose={onClose} />);
    expect(button('Save & Connect').disabled).toBe(true);
    fireEvent.paste(input('Quick Fill from URL'), { clipboardData: { getData: () => 'postgres://app:wrong@db.example.com:6432/shop' } });
    expect(input('Quick Fill from URL').value).toBe('');
    expect(screen.getByText('Filled from URL. Brume won’t store the URL.')).toBeTruthy();
    expect(input('Name').value).toBe('db · shop');
    expect(input('Host').value).toBe('db.example.com');
    expect(input('Port').value).toBe('6432');

    fireEvent.click(button('Test'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('password authentication failed');
    type(input('Password'), 'right');
    expect(screen.queryByRole('alert')).toBeNull(); // an edit resets the status
    fireEvent.click(button('Test'));
    await settle();
    expect(screen.getByText('Connected successfully')).toBeTruthy();

    fireEvent.click(button('Save & Connect'));
    await settle();
    const saved = backend.calls.find((c) => c.name === 'ConnectionService.SaveConnection')!.args[0] as Connection;
    expect(saved).toMatchObject({ name: 'db · shop', kind: 'postgres', host: 'db.example.com', port: 6432, user: 'app', password: 'right', database: 'shop' });
    expect(onClose).toHaveBeenCalled();
    expect(connectSaved).toHaveBeenCalledWith('abc');
  });

  it('quick fill reads the URL on Enter or leaving the box, never while it is typed; Enter does not save', async () => {
    const backend = fakeBackend({});
    render(<ConnectionForm onClose={vi.fn()} />);
    fireEvent.click(button('Redis'));
    const box = input('Quick Fill from URL');
    const url = 'redis://127.0.0.1:54389/0';
    for (let i = 1; i <= url.length; i++) type(box, url.slice(0, i));
    expect(box.value).toBe(url);
    expect(input('Host').value).not.toBe('1');
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(box.value).toBe('');
    expect(input('Host').value).toBe('127.0.0.1');
    expect(input('Port').value).toBe('54389');
    await settle();
    expect(backend.count('ConnectionService.SaveConnection')).toBe(0);
    type(box, 'redis://10.0.0.9:6390/2');
    fireEvent.blur(box);
    expect(input('Host').value).toBe('10.0.0.9');
  });

  it('a test cancelled by the user changes nothing; the call is cancelled', async () => {
    const backend = fakeBackend({ 'ConnectionService.TestConnection': () => undefined });
    backend.hold('ConnectionService.TestConnection');
    render(<ConnectionForm onClose={() => {}} initialDraft={{ name: 'x', host: 'h' }} />);
    fireEvent.click(button('Test'));
    expect(screen.getByText('Testing…')).toBeTruthy();
    fireEvent.click(button('Cancel test'));
    backend.release('ConnectionService.TestConnection');
    await settle();
    expect(screen.queryByText('Connected successfully')).toBeNull();
    expect(screen.queryByText('Testing…')).toBeNull();
  });

  it('edit mode loads the record with secrets, keeps edits when lowering protection is refused', async () => {
    const stored = overDefaults({ id: 'c1', name: 'Prod', env: 'production', host: 'h', password: 'pw', tls: { caCertPath: '/ca.pem' } });
    fakeBackend({
      'ConnectionService.GetConnection': () => stored,
      'ConnectionService.SaveConnection': () => {
        throw new Error('brume:auth-cancelled Authentication was cancelled; nothing was changed');
      },
    });
    const onClose = vi.fn();
    render(<ConnectionForm connectionId="c1" onClose={onClose} />);
    await settle();
    expect(input('Password').value).toBe('pw');
    expect(input('CA Certificate (.pem / .crt)').value).toBe('/ca.pem'); // the section starts open
    expect(screen.getByText('Edit Connection')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'Open' }));
    fireEvent.click(button('Save'));
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(useAppStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([['Nothing was saved', 'Lowering protection needs your account password.']]);
    expect(screen.getByRole('radio', { name: 'Open' }).getAttribute('aria-checked')).toBe('true');
  });

  it('lowering a locked connection where nothing can authenticate asks for its stored name typed', async () => {
    const stored = overDefaults({ id: 'c1', name: 'Prod DB', protection: 'locked', host: 'h' });
    const backend = fakeBackend({
      'ConnectionService.GetConnection': () => stored,
      'ConnectionService.SaveConnection': (c: Connection, typed: string | null) => {
        if (typed?.trim().toLowerCase() !== 'prod db') {
          throw new Error('brume:needs-confirmation No password prompt can be shown here. Type "Prod DB" to apply this change.');
        }
        return c;
      },
    });
    const onClose = vi.fn();
    render(<ConnectionForm connectionId="c1" onClose={onClose} />);
    await settle();
    type(input('Name'), 'Renamed');
    fireEvent.click(screen.getByRole('radio', { name: 'Open' }));
    fireEvent.click(button('Save'));
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(useAppStore.getState().toasts).toEqual([]);
    // The name asked for is the stored one, not the edited one; Save waits for it.
    expect(screen.getByText('Prod DB').tagName).toBe('CODE');
    type(input('Connection name'), 'Renamed');
    expect(button('Save').disabled).toBe(true);
    type(input('Connection name'), '  prod db ');
    expect(button('Save').disabled).toBe(false);
    fireEvent.keyDown(input('Connection name'), { key: 'Enter' });
    await settle();
    const saves = backend.calls.filter((c) => c.name === 'ConnectionService.SaveConnection');
    expect(saves.map((c) => c.args[1])).toEqual([null, '  prod db ']);
    expect((saves[1].args[0] as Connection).protection).toBe('open');
    expect(onClose).toHaveBeenCalled();
  });

  it('a failed load closes the form with a toast', async () => {
    fakeBackend({
      'ConnectionService.GetConnection': () => {
        throw new Error('not found');
      },
    });
    const onClose = vi.fn();
    render(<ConnectionForm connectionId="gone" onClose={onClose} />);
    await settle();
    expect(onClose).toHaveBeenCalled();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Could not load connection', detail: 'not found' });
  });

  it('file engines: SQLite needs a typed path, DuckDB does not; picker failures change nothing', async () => {
    fakeBackend({
      'ConnectionService.PickSQLiteFile': () => {
        throw new Error('file dialogs need the desktop window');
      },
    });
    render(<ConnectionForm onClose={() => {}} initialDraft={{ name: 'local' }} />);
    fireEvent.click(button('SQLite'));
    expect(screen.queryByLabelText('Host')).toBeNull();
    expect(button('Save').disabled).toBe(true);
    fireEvent.click(button('Browse'));
    await settle();
    expect(useAppStore.getState().toasts).toEqual([]);
    type(input('Database file'), '/tmp/a.sqlite');
    expect(button('Save').disabled).toBe(false);
    type(input('Database file'), '');
    fireEvent.click(button('DuckDB'));
    expect(button('Save').disabled).toBe(false);
  });

  it('SSH by key needs a user, by agent it does not; the fields save into the ssh record', async () => {
    const backend = fakeBackend({ 'ConnectionService.SaveConnection': (c: Connection) => ({ ...c, id: 'n' }) });
    render(<ConnectionForm onClose={() => {}} initialDraft={{ name: 'x', host: 'h' }} />);
    fireEvent.click(screen.getByRole('switch', { name: 'SSH Tunnel' }));
    type(input('SSH Host'), 'bastion');
    expect(button('Save').disabled).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'SSH Agent' }));
    expect(button('Save').disabled).toBe(false);
    expect(screen.getByText(/Supports 1Password/)).toBeTruthy();
    fireEvent.click(button('Save'));
    await settle();
    const saved = backend.calls.find((c) => c.name === 'ConnectionService.SaveConnection')!.args[0] as Connection;
    expect(saved.ssh).toMatchObject({ enabled: true, host: 'bastion', auth: 'agent', port: 22 });
  });

  it('icon, colour and folder are stored', async () => {
    const backend = fakeBackend({ 'ConnectionService.SaveConnection': (c: Connection) => ({ ...c, id: 'n' }) });
    render(<ConnectionForm onClose={() => {}} initialDraft={{ name: 'x', host: 'h' }} />);
    fireEvent.click(screen.getByRole('button', { name: /Appearance/ }));
    fireEvent.click(button('Change connection icon'));
    fireEvent.click(button('Rocket'));
    fireEvent.click(button('Color Rose'));
    type(input('Folder'), 'Client A');
    fireEvent.click(button('Save'));
    await settle();
    const saved = backend.calls.find((c) => c.name === 'ConnectionService.SaveConnection')!.args[0] as Connection;
    expect(saved).toMatchObject({ icon: 'lucide:rocket', color: 'rose', groupName: 'Client A' });
  });
});
