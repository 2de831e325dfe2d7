import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { EngineInfo } from '@/api/gen/types';
import { freshStoreEachTest, settle } from '@/connections/screenTest';
import { useAppStore } from '@/store/appStore';
import { ConfirmHost } from '@/app/StoreHosts';
import { fakeBackend } from '@/test/fakeBackend';
import { ServicesPage } from './ServicesPage';
import { view } from './testInstances';


const redisEngine: EngineInfo = {
  kind: 'redis',
  label: 'Redis',
  defaultPort: 6379,
  installations: [],
  downloads: [],
  wholeServerSnapshots: true,
  installHint: 'brew install redis',
  refusal: '',
};

const stat = (label: string) => screen.getByTitle(new RegExp(`^Copy ${label}:`));

freshStoreEachTest();

describe('ServicesPage', () => {
  it('shows a spinner before boot and the welcome state after it', () => {
    const { rerender } = render(<ServicesPage />);
    expect(screen.queryByText('Welcome to Brume')).toBeNull();
    act(() => useAppStore.setState({ booted: true }));
    rerender(<ServicesPage />);
    expect(screen.getByText('Welcome to Brume')).toBeTruthy();
    expect(screen.queryByText(/^Saved Connections/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /New Local Service/ }));
    expect(useAppStore.getState().modal).toEqual({ type: 'new-service' });
  });

  it('lists services, counts the running ones and shows the selected one', () => {
    fakeBackend({ 'EngineService.GetLogs': () => [], 'EngineService.ListSnapshots': () => [] });
    useAppStore.setState({
      booted: true,
      engines: [redisEngine],
      instances: [
        view({ id: 'a', name: 'Shop', status: 'running', startedAt: Date.now() - 65_000, pid: 42 }),
        view({ id: 'b', name: 'Cache', engine: 'redis', version: '7.0.15', database: '', user: '', port: 6380 }),
      ],
    });
    render(<ServicesPage />);
    expect(screen.getByTestId('services-count').textContent).toBe('1 of 2 running');
    const detail = screen.getByTestId('instance-detail');
    expect(within(detail).getByRole('heading').textContent).toBe('Shop');
    expect(detail.textContent).toMatch(/PostgreSQL 16\.4 · up 1m 5s · PID 42/);
    expect(stat('user').textContent).toContain('no password');

    fireEvent.click(screen.getByRole('option', { name: 'Cache' }));
    expect(useAppStore.getState().selectedInstanceId).toBe('b');
    expect(stat('database').textContent).toMatch(/0$/);
    expect(stat('user').textContent).toContain('no auth');
    expect(within(screen.getByTestId('instance-detail')).getByRole('button', { name: 'Start' })).toBeTruthy();
  });

  it('a start in progress shows in the row and the header and cannot be pressed again', async () => {
    const backend = fakeBackend({
      'EngineService.StartInstance': (id: string) => view({ id, status: 'running', startedAt: Date.now(), pid: 7 }),
      'EngineService.GetLogs': () => [],
    });
    backend.hold('EngineService.StartInstance');
    useAppStore.setState({ booted: true, instances: [view({ id: 'a' }), view({ id: 'b', name: 'Other' })] });
    render(<ServicesPage />);
    const detail = screen.getByTestId('instance-detail');
    fireEvent.click(within(detail).getByRole('button', { name: 'Start' }));
    await settle();
    expect((within(detail).getByRole('button', { name: 'Start' }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(screen.getByRole('option', { name: 'PostgreSQL 16' })).queryByRole('button', { name: 'Start' })).toBeNull();
    // Another service can be started meanwhile.
    fireEvent.click(within(screen.getByRole('option', { name: 'Other' })).getByRole('button', { name: 'Start' }));
    expect(backend.count('EngineService.StartInstance')).toBe(2);
    backend.release('EngineService.StartInstance');
    await settle();
    expect(useAppStore.getState().instances.map((i) => i.status)).toEqual(['running', 'running']);
    expect(within(detail).getByRole('button', { name: 'Stop' })).toBeTruthy();
  });

  it('an error status shows its text, and a status event drops the open session', () => {
    fakeBackend({ 'EngineService.GetLogs': () => [] });
    useAppStore.setState({ booted: true, instances: [view({ id: 'a', status: 'running' })] });
    const sessions = { 'instance:a': { info: { key: 'instance:a' } } } as never;
    useAppStore.setState({ sessions });
    render(<ServicesPage />);
    act(() => useAppStore.getState().upsertInstance(view({ id: 'a', status: 'error', error: 'port 5432 is in use' })));
    expect(useAppStore.getState().sessions['instance:a']).toBeUndefined();
    expect(screen.getByText('port 5432 is in use')).toBeTruthy();
    expect(screen.getByTestId('status-pill').textContent).toBe('Error');
  });

  it('fetches a log buffer once while the page lives, and again after it came back', async () => {
    const backend = fakeBackend({ 'EngineService.GetLogs': () => [] });
    useAppStore.setState({ booted: true, instances: [view({ id: 'p1' })] });
    const first = render(<ServicesPage />);
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: 'Snapshots' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Logs' }));
    await settle();
    expect(backend.count('EngineService.GetLogs')).toBe(1);
    first.unmount();
    render(<ServicesPage />);
    await settle();
    expect(backend.count('EngineService.GetLogs')).toBe(2);
  });

  it('deleting the selected service selects the next, deleting the last shows the welcome state', async () => {
    const backend = fakeBackend({ 'EngineService.GetLogs': () => [], 'EngineService.DeleteInstance': () => null });
    useAppStore.setState({ booted: true, instances: [view({ id: 'a', name: 'One' }), view({ id: 'b', name: 'Two' })], selectedInstanceId: 'a' });
    render(
      <>
        <ServicesPage />
        <ConfirmHost />
      </>,
    );
    for (const name of ['One', 'Two']) {
      fireEvent.click(screen.getByRole('tab', { name: 'Settings' }));
      fireEvent.click(screen.getByRole('button', { name: 'Delete Service…' }));
      const dialog = screen.getByRole('dialog', { name: `Delete “${name}”?` });
      expect(dialog.textContent).toContain('/data/instances/i1/data');
      fireEvent.click(within(dialog).getByRole('button', { name: 'Delete Service' }));
      await settle();
    }
    expect(backend.calls.filter((c) => c.name === 'EngineService.DeleteInstance').map((c) => c.args)).toEqual([['a'], ['b']]);
    expect(screen.getByText('Welcome to Brume')).toBeTruthy();
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Service deleted');
  });
});
