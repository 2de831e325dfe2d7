import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { EngineInfo } from '@/api/gen/types';
import { freshStoreEachTest, settle } from '@/connections/screenTest';
import { useAppStore } from '@/store/appStore';
import { fakeBackend, type Handler } from '@/test/fakeBackend';
import { NewServiceDialog } from './NewServiceDialog';
import { view } from './testInstances';

const pg16 = { engine: 'postgres', version: '16.4', major: '16', binDir: '/usr/lib/postgresql/16/bin', source: 'system' };
const engines: EngineInfo[] = [
  {
    kind: 'postgres',
    label: 'PostgreSQL',
    defaultPort: 5432,
    installations: [pg16],
    downloads: [
      { engine: 'postgres', version: '16.4', label: 'PostgreSQL 16.4', url: '', format: 'zonky-jar', sizeMb: 29, sha256: '', checksumUrl: '', unavailable: '' },
      { engine: 'postgres', version: '17.12', label: 'PostgreSQL 17.12', url: '', format: 'zonky-jar', sizeMb: 30, sha256: '', checksumUrl: '', unavailable: '' },
    ],
    wholeServerSnapshots: false,
    installHint: '',
    refusal: '',
  },
  { kind: 'mariadb', label: 'MariaDB', defaultPort: 3306, installations: [], downloads: [], wholeServerSnapshots: false, installHint: 'brew install mariadb', refusal: '' },
  {
    kind: 'mysql',
    label: 'MySQL',
    defaultPort: 3306,
    installations: [],
    downloads: [
      { engine: 'mysql', version: '9.7.0', label: 'MySQL 9.7.0', url: '', format: 'tar.xz', sizeMb: 190, sha256: '', checksumUrl: '', unavailable: 'no checksum is known for this build' },
    ],
    wholeServerSnapshots: false,
    installHint: '',
    refusal: '',
  },
  { kind: 'redis', label: 'Redis', defaultPort: 6379, installations: [], downloads: [], wholeServerSnapshots: true, installHint: 'brew install redis', refusal: '' },
];

function setup(handlers: Record<string, Handler> = {}, list: EngineInfo[] = engines) {
  const backend = fakeBackend({
    'EngineService.SuggestPort': () => 5433,
    'EngineService.CreateInstance': (req) => view({ id: 'new', name: req.name, port: req.port || 5499, database: req.database, status: 'running' }),
    'ClientService.Connect': () => {
      throw new Error('not in this test');
    },
    ...handlers,
  });
  useAppStore.setState({ booted: true, engines: list, instances: [view({ id: 'old', name: 'PostgreSQL 16' })] });
  const onClose = vi.fn();
  render(<NewServiceDialog onClose={onClose} />);
  return { backend, onClose };
}

const field = (label: string | RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const submit = () => screen.getByRole('button', { name: /Create & Start$/ }) as HTMLButtonElement;

freshStoreEachTest();

describe('NewServiceDialog', () => {
  it('shows a build that cannot be verified as unavailable, with the reason, and cannot create it', async () => {
    setup();
    await settle();
    fireEvent.click(screen.getByRole('radio', { name: 'MySQL' }));
    await settle();
    const option = screen.getByRole('option', { name: 'MySQL 9.7.0 — unavailable: no checksum is known for this build' }) as HTMLOptionElement;
    expect(option.disabled).toBe(true);
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('');
    expect(document.body.textContent).toContain(
      "No MySQL installation found, and Brume can't download one here: no checksum is known for this build. Install MySQL with your package manager, then reopen this dialog.",
    );
    expect(document.body.textContent).not.toMatch(/Homebrew/);
    expect(submit().disabled).toBe(true);
  });

  it('defaults to the installed build, a free name and the suggested port, then creates and starts', async () => {
    const { backend, onClose } = setup();
    await settle();
    expect(field('Version').value).toBe(`i:${pg16.binDir}`);
    expect(screen.getByRole('option', { name: 'PostgreSQL 17.12 (30 MB)' })).toBeTruthy();
    expect(screen.queryByRole('option', { name: /16\.4 \(29 MB\)/ })).toBeNull();
    expect(field('Name').value).toBe('PostgreSQL 16 (2)');
    expect(field('Port').value).toBe('5433');

    fireEvent.change(field('Name'), { target: { value: 'Shop Postgres' } });
    expect(field(/^Database/).value).toBe('shop');
    fireEvent.change(field('Name'), { target: { value: 'Postgres' } });
    expect(field(/^Database/).value).toBe('app');
    fireEvent.change(field('Port'), { target: { value: '' } });
    fireEvent.click(submit());
    await settle();
    expect(backend.calls.find((c) => c.name === 'EngineService.CreateInstance')!.args[0]).toEqual({
      name: 'Postgres',
      engine: 'postgres',
      binDir: pg16.binDir,
      port: 0,
      database: 'app',
      autostart: false,
      startNow: true,
    });
    expect(onClose).toHaveBeenCalled();
    expect(useAppStore.getState().selectedInstanceId).toBe('new');
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Postgres is running', detail: 'localhost:5499 · app' });
  });

  it('an engine without builds shows its install hint and cannot submit; Redis keeps database 0', async () => {
    setup({
      'EngineService.SuggestPort': () => {
        throw new Error('no port');
      },
    });
    await settle();
    fireEvent.click(screen.getByRole('radio', { name: 'MariaDB' }));
    await settle();
    expect(screen.getByText(/No MariaDB installation found\. Run/).textContent).toContain('`brew install mariadb`');
    expect(field('Port').value).toBe('3306');
    expect(submit().disabled).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'Redis' }));
    await settle();
    expect(field(/^Database index/).value).toBe('0');
    fireEvent.change(field('Name'), { target: { value: 'Shop cache' } });
    expect(field(/^Database index/).value).toBe('0');
  });

  it('a download shows its progress, then refreshes the engines; a failed one keeps the dialog', async () => {
    const { backend, onClose } = setup({
      'EngineService.DownloadEngine': () => {
        throw new Error('cannot verify postgres 17.12: no checksum is known for this build');
      },
    });
    await settle();
    backend.hold('EngineService.DownloadEngine');
    fireEvent.change(field('Version'), { target: { value: 'd:17.12' } });
    expect(screen.getByText(/Brume downloads this build/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Download, Create & Start' }));
    await settle();
    act(() =>
      useAppStore.setState({ downloads: { 'postgres@17.12': { engine: 'postgres', version: '17.12', phase: 'downloading', received: 5 << 20, total: 20 << 20, error: '' } } }),
    );
    expect(screen.getByTestId('download-progress').textContent).toBe('5.0 MB / 20.0 MB');
    // The bar shows the share once the total is known, and pulses while it is not.
    const bar = () => screen.getByTestId('download-progress').querySelector('.bg-accent') as HTMLElement;
    expect(bar().style.width).toBe('25%');
    act(() =>
      useAppStore.setState({ downloads: { 'postgres@17.12': { engine: 'postgres', version: '17.12', phase: 'downloading', received: 5 << 20, total: -1, error: '' } } }),
    );
    expect(screen.getByTestId('download-progress').textContent).toBe('5.0 MB');
    expect(bar().style.width).toBe('');
    expect(bar().className).toContain('animate-pulse');
    act(() => useAppStore.setState({ downloads: { 'postgres@17.12': { engine: 'postgres', version: '17.12', phase: 'extracting', received: 1, total: 1, error: '' } } }));
    expect(screen.getByTestId('download-progress').textContent).toBe('Extracting…');
    backend.release('EngineService.DownloadEngine');
    await settle();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Download failed', detail: expect.stringContaining('no checksum is known') });
    expect(onClose).not.toHaveBeenCalled();
    expect(backend.count('EngineService.CreateInstance')).toBe(0);
    expect((screen.getByRole('button', { name: 'Download, Create & Start' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('says before creating anything that an engine refuses to run as root', async () => {
    const refusal = 'PostgreSQL refuses to run as root: run Brume as a regular user';
    const { backend } = setup({}, [{ ...engines[0], refusal }]);
    await settle();
    expect(document.body.textContent).toContain(`${refusal}.`);
    expect(submit().disabled).toBe(true);
    fireEvent.submit(field('Name').closest('form')!);
    await settle();
    expect(backend.count('EngineService.CreateInstance')).toBe(0);
  });

  it('refuses a name another service has', async () => {
    const { backend } = setup();
    await settle();
    fireEvent.change(field(/^Name/), { target: { value: ' PostgreSQL 16 ' } });
    expect(document.body.textContent).toContain('A service with this name already exists.');
    expect(submit().disabled).toBe(true);
    fireEvent.submit(field(/^Name/).closest('form')!);
    await settle();
    expect(backend.count('EngineService.CreateInstance')).toBe(0);
    fireEvent.change(field(/^Name/), { target: { value: 'PostgreSQL 16 (2)' } });
    expect(document.body.textContent).not.toContain('already exists');
    expect(submit().disabled).toBe(false);
  });
});
