import type { Connection, SSHAgentInfo, SSHConfig } from '@/api/gen/types';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { Dropdown, FormField, SegmentedControl, TextInput, ToggleSwitch } from '@/ui/inputs';
import { portValue } from './formModel';
import { PathField, pickPath } from './PathField';
import { PasswordInput } from './ServerFields';

const CUSTOM = '__custom__';
const ONE_PASSWORD_SOCKET = '~/.1password/agent.sock';

export function SshSection({
  conn,
  set,
  agents,
  customSocket,
  setCustomSocket,
}: {
  conn: Connection;
  set: (next: Connection) => void;
  agents: SSHAgentInfo[];
  customSocket: boolean;
  setCustomSocket: (on: boolean) => void;
}) {
  const ssh = conn.ssh;
  const auth = ssh.auth || 'key';
  const patch = (fields: Partial<SSHConfig>) => set({ ...conn, ssh: { ...ssh, ...fields } });
  const config = auth === 'config';
  const socket = ssh.agentSocket ?? '';
  const custom = customSocket || (socket !== '' && !agents.some((a) => a.socket === socket));
  return (
    <div className="flex flex-col gap-3">
      <ToggleSwitch label="SSH Tunnel" checked={ssh.enabled} onChange={(enabled) => patch({ enabled })} />
      {ssh.enabled && (
        <div className="flex flex-col gap-3 rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset">
          <div className="grid grid-cols-[1fr_1fr_90px] gap-3">
            <FormField label={config ? 'SSH Config Host' : 'SSH Host'}>
              <TextInput value={ssh.host} placeholder={config ? 'prod-bastion' : 'bastion.example.com'} onChange={(e) => patch({ host: e.target.value })} />
            </FormField>
            <FormField label="SSH User">
              <TextInput value={ssh.user} placeholder={config ? 'from ~/.ssh/config' : 'ubuntu'} onChange={(e) => patch({ user: e.target.value })} />
            </FormField>
            <FormField label="Port">
              <TextInput mono inputMode="numeric" value={ssh.port ? String(ssh.port) : ''} placeholder="22" onChange={(e) => patch({ port: portValue(e.target.value) })} />
            </FormField>
          </div>
          <div>
            <SegmentedControl
              value={auth}
              onChange={(v) => patch({ auth: v })}
              options={[
                { value: 'key', label: 'Private Key' },
                { value: 'agent', label: 'SSH Agent' },
                { value: 'config', label: 'SSH Config' },
                { value: 'password', label: 'Password' },
              ]}
            />
          </div>
          {auth === 'password' && (
            <FormField label="SSH Password">
              <PasswordInput label="SSH Password" value={ssh.password} placeholder="Not set — enter SSH password" onChange={(password) => patch({ password })} />
            </FormField>
          )}
          {auth === 'agent' && (
            <>
              <FormField label="SSH Agent">
                <Dropdown
                  value={custom ? CUSTOM : socket}
                  onChange={(e) => {
                    const v = e.target.value;
                    setCustomSocket(v === CUSTOM);
                    if (v !== CUSTOM) patch({ agentSocket: v });
                  }}
                >
                  <option value="">Auto-detect (all running agents)</option>
                  {agents.map((a) => (
                    <option key={a.id} value={a.socket}>
                      {a.label}
                    </option>
                  ))}
                  <option value={CUSTOM}>Custom socket path…</option>
                </Dropdown>
              </FormField>
              {custom && (
                <FormField label="Agent socket path">
                  <PathField
                    value={socket}
                    inputLabel="Agent socket path"
                    placeholder={ONE_PASSWORD_SOCKET}
                    browseLabel="Choose SSH Agent Socket"
                    onChange={(agentSocket) => patch({ agentSocket })}
                    onBrowse={() => void pickPath(ConnectionService.PickSSHAgentSocket, (agentSocket) => patch({ agentSocket }))}
                  />
                </FormField>
              )}
              <FormField
                label="Public key filter (optional)"
                hint={
                  agents.length
                    ? `Detected: ${agents.map((a) => a.label).join(', ')}. Pin a .pub file if your agent holds many keys.`
                    : 'Supports 1Password, YubiKey Agent, Secretive, Bitwarden, GPG agent, ~/.ssh/config IdentityAgent, and SSH_AUTH_SOCK.'
                }
              >
                <PathField
                  value={ssh.identityKey ?? ''}
                  inputLabel="Public key filter (optional)"
                  placeholder="~/.ssh/prod.pub"
                  browseLabel="Choose SSH Key"
                  onChange={(identityKey) => patch({ identityKey })}
                  onBrowse={() => void pickPath(ConnectionService.PickKeyFile, (identityKey) => patch({ identityKey }))}
                />
              </FormField>
            </>
          )}
          {config && (
            <div className="text-xs text-fg-subtle">
              Reads <code>HostName</code>, <code>User</code>, <code>Port</code>, <code>IdentityFile</code>, <code>IdentityAgent</code> (e.g. 1Password), and{' '}
              <code>ProxyJump</code> from <code>~/.ssh/config</code>.
            </div>
          )}
          {auth === 'key' && (
            <div className="grid grid-cols-2 gap-3">
              <FormField label="Key file (private or .pub)">
                <PathField
                  value={ssh.keyPath}
                  inputLabel="Key file (private or .pub)"
                  browseLabel="Choose SSH Key"
                  onChange={(keyPath) => patch({ keyPath })}
                  onBrowse={() => void pickPath(ConnectionService.PickKeyFile, (keyPath) => patch({ keyPath }))}
                />
              </FormField>
              <FormField label="Passphrase">
                <PasswordInput label="Passphrase" value={ssh.passphrase} placeholder="if the key is encrypted" onChange={(passphrase) => patch({ passphrase })} />
              </FormField>
            </div>
          )}
          <div className="text-xs text-fg-faint">Host keys are checked against known_hosts; a new or changed key is shown for you to confirm before connecting.</div>
        </div>
      )}
    </div>
  );
}
