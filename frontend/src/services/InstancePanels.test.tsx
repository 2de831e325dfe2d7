import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { EngineInfo, Snapshot } from '@/api/gen/types';
import { freshStoreEachTest, settle } from '@/connections/screenTest';
import { useAppStore } from '@/store/appStore';
import { fakeBackend } from '@/test/fakeBackend';
import { ConfirmHost } from '@/app/StoreHosts';
import { InstanceLogsPanel } from './InstanceLogsPanel';
import { InstanceSettingsPanel } from './InstanceSettingsPanel';
import { InstanceSnapshotsPanel } from './InstanceSnapshotsPanel';
import { view } from './testInstances';

const redis: EngineInfo = { kind: 'redis', label: 'Redis', defaultPort: 6379, installations: [], downloads: [], wholeServerSnapshots: true, installHint: '', refusal: '' };
const snap = (fields: Partial<Snapshot>): Snapshot => ({ id: 's1', instanceId: 'i1', name: 'before', database: 'app', file: '/x', size: 2048, createdAt: Date.now(), ...fields });

freshStoreEachTest();

describe('logs panel', () => {
  it('fetches the buffer once per service, keeps newer event lines, and filters', async () => {
    const backend = fakeBackend({ 'EngineService.GetLogs': () => [{ t: 10, stream: 'out', text: 'starting' }] });
    useAppStore.setState({ logs: { l1: [{ t: 20, stream: 'sys', text: 'Server ready' }] } });
    const first = render(<InstanceLogsPanel inst={view({ id: 'l1' })} />);
    await settle();
    expect(useAppStore.getState().logs.l1.map((l) => l.text)).toEqual(['starting', 'Server ready']);
    first.unmount();
    render(<InstanceLogsPanel inst={view({ id: 'l1' })} />);
    await settle();
    expect(backend.count('EngineService.GetLogs')).toBe(1);
    act(() => useAppStore.setState((s) => ({ logs: { l1: [...s.logs.l1, { t: 30, stream: 'err', text: 'could not bind' }] } })));
    fireEvent.click(screen.getByRole('radio', { name: 'Errors' }));
    fireEvent.change(screen.getByLabelText('Search logs'), { target: { value: 'nothing like it' } });
    expect(screen.getByText('No log lines match these filters.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear all logs' }));
    await settle();
    expect(useAppStore.getState().logs.l1).toEqual([]);
    expect(screen.getByText('No output yet. Server logs stream here live.')).toBeTruthy();
  });
});

describe('snapshots panel', () => {
  it('names an unnamed snapshot after the database, shows missing files, restores after confirming', async () => {
    let list = [snap({ id: 'gone', name: 'lost', size: -1 }), snap({})];
    const backend = fakeBackend({
      'EngineService.ListSnapshots': () => list,
      'EngineService.ListInstanceDatabases': () => ['app', 'postgres'],
      'EngineService.CreateSnapshot': (_id, name, database) => {
        list = [...list, snap({ id: 's2', name, database })];
        return list[2];
      },
      'EngineService.RestoreSnapshot': () => null,
    });
    render(
      <>
        <InstanceSnapshotsPanel inst={view({ status: 'running' })} />
        <ConfirmHost />
      </>,
    );
    await settle();
    const lost = screen.getByRole('listitem', { name: 'lost' });
    expect(within(lost).getByText('missing').className).toContain('text-rose');
    expect((within(lost).getByRole('button', { name: 'Restore' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['app', 'postgres']);
    fireEvent.change(screen.getByLabelText('Database'), { target: { value: 'postgres' } });
    fireEvent.click(screen.getByRole('button', { name: 'Take Snapshot' }));
    await settle();
    const made = backend.calls.find((c) => c.name === 'EngineService.CreateSnapshot')!.args;
    expect(made[0]).toBe('i1');
    expect(made[1]).toMatch(/^postgres [A-Z][a-z]{2} \d{1,2} \d\d:\d\d$/);
    expect(made[2]).toBe('postgres');

    fireEvent.click(within(screen.getByRole('listitem', { name: 'before' })).getByRole('button', { name: 'Restore' }));
    const dialog = screen.getByRole('dialog', { name: 'Restore “before”?' });
    expect(dialog.textContent).toContain('The database “app” will be dropped and recreated');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Restore Snapshot' }));
    await settle();
    expect(backend.calls.find((c) => c.name === 'EngineService.RestoreSnapshot')!.args).toEqual(['s1']);
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ title: 'Snapshot restored', detail: 'app ← before' });
  });

  it.each([
    [true, 'Snapshot restored', 'app ← before · open session reconnected'],
    [false, 'Restore failed', 'stop server: no · the open session was closed'],
  ])('a restore (succeeding: %j) closes the open session of the service and reconnects it when it worked', async (works, title, detail) => {
    const backend = fakeBackend({
      'EngineService.ListSnapshots': () => [snap({})],
      'EngineService.ListInstanceDatabases': () => ['app'],
      'EngineService.RestoreSnapshot': () => {
        if (!works) throw new Error('stop server: no');
        return null;
      },
      'ClientService.Connect': () => ({ key: 'instance:i1', name: 'db', env: 'local', kind: 'postgres', database: 'app', databases: null, source: 'instance', sourceId: 'i1', serverVersion: '' }),
      'ClientService.ListTables': () => [],
    });
    const key = 'instance:i1';
    useAppStore.setState({
      instances: [view({ status: 'running' })],
      sessions: { [key]: { info: { key, kind: 'postgres', env: 'local', name: 'db' }, database: 'app', databases: ['app'], tables: [] } as never },
    });
    render(
      <>
        <InstanceSnapshotsPanel inst={view({ status: 'running' })} />
        <ConfirmHost />
      </>,
    );
    await settle();
    fireEvent.click(within(screen.getByRole('listitem', { name: 'before' })).getByRole('button', { name: 'Restore' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restore Snapshot' }));
    await settle();
    expect(backend.count('ClientService.Connect')).toBe(works ? 1 : 0);
    expect(!!useAppStore.getState().sessions[key]).toBe(works);
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ title, detail });
  });

  it('in a whole-server service the scope is fixed and the name follows the service; stopped, nothing can be taken', async () => {
    const backend = fakeBackend({ 'EngineService.ListSnapshots': () => null, 'EngineService.CreateSnapshot': () => snap({}) });
    useAppStore.setState({ engines: [redis] });
    const { rerender } = render(<InstanceSnapshotsPanel inst={view({ engine: 'redis', name: 'Cache' })} />);
    await settle();
    expect(screen.getByText(/^No snapshots yet\./)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Take Snapshot' }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<InstanceSnapshotsPanel inst={view({ engine: 'redis', name: 'Cache', status: 'running' })} />);
    await settle();
    expect((screen.getByLabelText('Scope') as HTMLInputElement).value).toBe('Whole server');
    fireEvent.click(screen.getByRole('button', { name: 'Take Snapshot' }));
    await settle();
    const made = backend.calls.find((c) => c.name === 'EngineService.CreateSnapshot')!.args;
    expect(made[1]).toMatch(/^Cache /);
    expect(made[2]).toBe('');
    expect(backend.count('EngineService.ListInstanceDatabases')).toBe(0);
  });
});

describe('settings panel', () => {
  it('saves with ⌘S while shown, and a cancelled approval saves nothing', async () => {
    let answer: 'ok' | 'cancel' = 'cancel';
    const backend = fakeBackend({
      'EngineService.UpdateInstance': (id, req) => {
        if (answer === 'cancel') throw new Error('brume:auth-cancelled');
        return view({ id, ...req });
      },
    });
    const inst = view({ status: 'running', protection: 'locked' });
    const { unmount } = render(<InstanceSettingsPanel inst={inst} onDelete={() => {}} />);
    const save = screen.getByRole('button', { name: /Save Changes/ }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(screen.getByText('Takes effect after a restart.')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: /Open/ }));
    fireEvent.change(screen.getByLabelText(/^Port/), { target: { value: '54x33' } });
    expect((screen.getByLabelText(/^Port/) as HTMLInputElement).value).toBe('5433');
    useAppStore.getState().commands.services.commit!();
    await settle();
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ title: 'Nothing was saved' });
    expect((screen.getByLabelText(/^Port/) as HTMLInputElement).value).toBe('5433');

    answer = 'ok';
    fireEvent.click(save);
    await settle();
    expect(backend.calls.at(-1)!.args).toEqual(['i1', { name: inst.name, port: 5433, autostart: false, binDir: inst.binDir, protection: 'open' }, null]);
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ title: 'Settings saved', detail: 'Restart the service to apply the new port or binary.' });
    unmount();
    expect(useAppStore.getState().commands.services).toBeUndefined();
  });

  it('lowering a locked service where nothing can authenticate asks for its stored name typed', async () => {
    const backend = fakeBackend({
      'EngineService.UpdateInstance': (id, req, typed: string | null) => {
        if (typed?.trim().replace(/\s+/g, ' ').toLowerCase() !== 'vault db') {
          throw new Error('brume:needs-confirmation No password prompt can be shown here. Type "Vault DB" to apply this change.');
        }
        return view({ id, ...req });
      },
    });
    render(<InstanceSettingsPanel inst={view({ name: 'Vault DB', protection: 'locked' })} onDelete={() => {}} />);
    const save = () => screen.getByRole('button', { name: /Save Changes/ }) as HTMLButtonElement;
    const typed = () => screen.getByLabelText('Service name') as HTMLInputElement;
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Renamed' } });
    fireEvent.click(screen.getByRole('radio', { name: /Confirm/ }));
    fireEvent.click(save());
    await settle();
    expect(useAppStore.getState().toasts).toEqual([]);
    // The name asked for is the stored one, not the edited one; saving waits for it.
    expect(screen.getByText('Vault DB').tagName).toBe('CODE');
    expect(screen.getByText(/This service is locked/)).toBeTruthy();
    for (const [text, enabled] of [
      ['Renamed', false],
      ['Vault', false],
      ['  vault   db ', true],
    ] as const) {
      fireEvent.change(typed(), { target: { value: text } });
      expect(save().disabled).toBe(!enabled);
    }
    fireEvent.keyDown(typed(), { key: 'Enter' });
    await settle();
    const updates = backend.calls.filter((c) => c.name === 'EngineService.UpdateInstance');
    expect(updates.map((c) => c.args[2])).toEqual([null, '  vault   db ']);
    expect(updates[1].args[1]).toMatchObject({ name: 'Renamed', protection: 'confirm' });
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ title: 'Settings saved' });
    expect(screen.queryByLabelText('Service name')).toBeNull();
  });
});
