import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Connection, ImportCandidate, ImportSource } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { fakeBackend } from '@/test/fakeBackend';
import { ImportAppDialog } from './ImportAppDialog';
import { candidateKey, candidateTarget } from './importModel';
import { freshStoreEachTest, settle } from './screenTest';

freshStoreEachTest();

const ssh = (over: Partial<Connection['ssh']> = {}): Connection['ssh'] => ({
  enabled: false, host: '', port: 22, user: '', auth: 'key', password: '', keyPath: '', passphrase: '', ...over,
});

function cand(over: Partial<ImportCandidate>, conn: Partial<Connection>): ImportCandidate {
  return {
    sourceId: 'tablepro', sourceName: 'TablePro', externalId: '', supported: true, reason: '', isSample: false,
    duplicate: false, hasPassword: false, ...over,
    connection: {
      id: '', name: 'x', kind: 'postgres', env: 'local', host: '', port: 0, user: '', password: '', database: '',
      filePath: '', sslMode: 'prefer', tls: {}, ssh: ssh(), params: '', srv: false, protection: '', groupName: '',
      color: '', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0, ...conn,
    } as Connection,
  };
}

const sources: ImportSource[] = [
  { id: 'tableplus', name: 'TablePlus', path: '', detected: false, count: 0 },
  { id: 'tablepro', name: 'TablePro', path: '/h/connections.json', detected: true, count: 4 },
];

const candidates = [
  cand({ externalId: 'a', hasPassword: true }, { name: 'Billing', host: 'pg', port: 5432, user: 'app', database: 'billing', env: 'production', ssh: ssh({ enabled: true, host: 'bastion', user: 'ops', auth: 'key' }) }),
  cand({ externalId: 'b', isSample: true }, { name: 'Sample', kind: 'mysql', host: 'localhost', port: 3306 }),
  cand({ externalId: 'c', duplicate: true }, { name: 'Dup', kind: 'redis', host: 'cache' }),
  cand({ supported: false, reason: 'Unsupported engine (duckdb)' }, { name: 'Warehouse', kind: '' }),
];

describe('ImportAppDialog', () => {
  it('scans the first source with connections, chooses new importable rows and imports them with the tunnel choice and folder', async () => {
    const backend = fakeBackend({
      'ConnectionService.DetectSSHAgents': () => [{ id: 'x', label: '1Password', socket: '/s/agent.sock' }],
      'ConnectionService.DetectImportSources': () => sources,
      'ConnectionService.ScanImportSource': () => candidates,
      'ConnectionService.ImportConnections': (list: Connection[]) => ({ imported: list, skipped: 0 }),
      'ConnectionService.ListConnections': () => [],
      'ConnectionService.ListFolders': () => [],
    });
    const onClose = vi.fn();
    render(<ImportAppDialog onClose={onClose} />);
    await settle();
    expect(backend.calls.find((c) => c.name === 'ConnectionService.ScanImportSource')!.args).toEqual(['tablepro', '']);
    expect((screen.getByRole('button', { name: /TablePlus/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Not found')).toBeTruthy();
    const checks = screen.getAllByRole('checkbox').map((c) => c.getAttribute('aria-checked'));
    expect(checks).toEqual(['true', 'false', 'false', 'false']);
    expect(screen.getByText('Already in Brume')).toBeTruthy();
    expect(screen.getByText('Unsupported engine (duckdb)')).toBeTruthy();
    expect(screen.getByText('SSH Key')).toBeTruthy();
    expect(screen.getByText('1 connection selected')).toBeTruthy();

    fireEvent.change(screen.getByLabelText('SSH tunnel auth'), { target: { value: 'agent:/s/agent.sock' } });
    expect(screen.getAllByText('1Password')).toHaveLength(2); // the choice and the relabelled chip
    expect(screen.queryByText('SSH Key')).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('Folder (optional)'), { target: { value: ' Work ' } });
    fireEvent.click(screen.getByRole('button', { name: /Import 1 Connection/ }));
    await settle();
    const sent = backend.calls.find((c) => c.name === 'ConnectionService.ImportConnections')!.args[0] as Connection[];
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ name: 'Billing', groupName: 'Work', ssh: { auth: 'agent', agentSocket: '/s/agent.sock' } });
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Imported 1 connection', detail: 'Into folder “Work”' });
    expect(onClose).toHaveBeenCalled();
  });

  it('Select all takes every supported row and then reads Select none; a scan failure shows its message', async () => {
    let fail = false;
    fakeBackend({
      'ConnectionService.DetectSSHAgents': () => null,
      'ConnectionService.DetectImportSources': () => [...sources, { id: 'sequel-ace', name: 'Sequel Ace', path: '/f.plist', detected: true, count: 0 }],
      'ConnectionService.ScanImportSource': () => {
        if (fail) throw new Error('parse Sequel Ace plist: XML syntax error on line 1: unexpected EOF');
        return candidates;
      },
    });
    render(<ImportAppDialog onClose={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
    expect(screen.getByText('3 connections selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Select none' }));
    expect(screen.getByText('Select connections to import')).toBeTruthy();
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: /Sequel Ace/ }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('unexpected EOF');
    expect(screen.queryAllByTestId('import-row')).toHaveLength(0);
  });

  it('keys and targets of candidates', () => {
    expect(candidateKey(cand({}, {}), 0)).toBe('tablepro:0');
    expect(candidateKey(cand({}, {}), 1)).toBe('tablepro:1');
    expect(candidateKey(cand({ externalId: 'z' }, {}), 3)).toBe('tablepro:z:3');
    const cases: [Partial<Connection>, string][] = [
      [{ kind: 'sqlite', filePath: '/d/app.db' }, '/d/app.db'],
      [{ kind: 'sqlite' }, 'SQLite file'],
      [{ host: 'h', port: 5432, user: 'u', database: 'd' }, 'u@h:5432/d'],
      [{ user: 'u' }, 'u'],
      [{ database: 'd' }, 'd'],
      [{ host: 'h', ssh: ssh({ enabled: true, host: 'gw' }) }, 'h · via gw'],
      [{}, 'No host specified'],
    ];
    for (const [conn, want] of cases) expect(candidateTarget(cand({}, conn))).toBe(want);
  });

  it("the password note says what is true of the source: a tool's Keychain, or the picked file's own passwords", async () => {
    const picked = [
      cand({ sourceId: 'file', externalId: 'p', hasPassword: true }, { name: 'With' }),
      cand({ sourceId: 'file', externalId: 'q' }, { name: 'Without', kind: 'mysql' }),
      cand({ sourceId: 'file', externalId: 'r' }, { name: 'Local file', kind: 'sqlite' }),
    ];
    fakeBackend({
      'ConnectionService.DetectSSHAgents': () => null,
      'ConnectionService.DetectImportSources': () => sources,
      'ConnectionService.ScanImportSource': (id: string) => (id === 'file' ? picked : candidates),
      'ConnectionService.PickImportFile': () => '/h/exported.json',
    });
    render(<ImportAppDialog onClose={() => {}} />);
    await settle();
    // Billing has a password: nothing to say; Sample has none and stays in TablePro's Keychain.
    expect(screen.queryByText(/Keychain/)).toBeNull();
    fireEvent.click(screen.getAllByRole('checkbox')[1]);
    expect(screen.getByText(/^Passwords stay in TablePro's Keychain and aren't exported\./)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /Choose File/ }));
    await settle();
    const text = () => document.body.textContent ?? '';
    expect(text()).not.toContain('Keychain');
    expect(text()).toContain('The passwords in this file are imported; 1 of the chosen connections has none in it.');
    fireEvent.click(screen.getAllByRole('checkbox')[0]);
    expect(text()).toContain('This file holds no passwords.');
    fireEvent.click(screen.getAllByRole('checkbox')[0]);
    fireEvent.click(screen.getAllByRole('checkbox')[1]);
    expect(text()).toContain('The passwords in this file are imported with their connections.');
  });
});
