import type { Connection, ImportCandidate, SSHAgentInfo } from '@/api/gen/types';

// Keys stay distinct for candidates without an id through their position.
export function candidateKey(c: ImportCandidate, index: number): string {
  return c.externalId ? `${c.sourceId}:${c.externalId}:${index}` : `${c.sourceId}:${index}`;
}

// Where the candidate points, on the row's second line.
export function candidateTarget(c: ImportCandidate): string {
  const conn = c.connection;
  if (conn.kind === 'sqlite') return conn.filePath || 'SQLite file';
  let out = conn.host && conn.port ? `${conn.host}:${conn.port}` : conn.host;
  if (conn.user) out = conn.host ? `${conn.user}@${out}` : conn.user;
  if (conn.database) out = out ? `${out}/${conn.database}` : conn.database;
  const ssh = conn.ssh;
  if (ssh?.enabled && ssh.host) out += ` · via ${ssh.user ? `${ssh.user}@${ssh.host}` : ssh.host}`;
  return out || 'No host specified';
}

export function matchesFilter(c: ImportCandidate, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  const conn = c.connection;
  const text = [conn.name, conn.kind, conn.host, conn.database, conn.filePath, conn.ssh?.host ?? ''].join(' ').toLowerCase();
  return text.includes(f);
}

// The candidates chosen when a source is read: everything importable that is new.
export function initialSelection(candidates: ImportCandidate[]): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  candidates.forEach((c, i) => {
    if (c.supported && !c.isSample && !c.duplicate) out[candidateKey(c, i)] = true;
  });
  return out;
}

// "" keeps each connection's own; "config", "agent:auto" or "agent:" + socket replace it.
export function applyTunnelAuth(conn: Connection, choice: string): Connection {
  if (!conn.ssh?.enabled || !choice || choice === 'keep') return conn;
  if (choice === 'config') return { ...conn, ssh: { ...conn.ssh, auth: 'config', agentSocket: '' } };
  if (choice === 'agent:auto') return { ...conn, ssh: { ...conn.ssh, auth: 'agent', agentSocket: '' } };
  if (choice.startsWith('agent:')) return { ...conn, ssh: { ...conn.ssh, auth: 'agent', agentSocket: choice.slice(6) } };
  return conn;
}

// The chip of an enabled tunnel, after the tunnel choice.
export function tunnelChip(conn: Connection, agents: SSHAgentInfo[]): string {
  const auth = conn.ssh?.auth;
  if (auth === 'config') return 'SSH Config';
  if (auth === 'agent') return agents.find((a) => a.socket && a.socket === conn.ssh?.agentSocket)?.label ?? 'SSH Agent';
  if (auth === 'password') return 'SSH Password';
  return 'SSH Key';
}

export function baseName(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

// What is true of the chosen connections' passwords: a tool keeps them in its Keychain and
// leaves them out of its files, while a picked file carries those it holds.
export function passwordNote(fromFile: boolean, sourceName: string, chosen: ImportCandidate[]): string {
  const needing = chosen.filter((c) => c.connection.kind !== 'sqlite');
  const missing = needing.filter((c) => !c.hasPassword).length;
  const held = chosen.filter((c) => c.hasPassword).length;
  const addHint = 'Right-click any imported connection in the rail to add its password if needed.';
  if (!fromFile) return missing ? `Passwords stay in ${sourceName}'s Keychain and aren't exported. ${addHint}` : '';
  if (!missing) return held ? 'The passwords in this file are imported with their connections.' : '';
  if (!held) return `This file holds no passwords. ${addHint}`;
  return `The passwords in this file are imported; ${missing} of the chosen connections ${missing === 1 ? 'has' : 'have'} none in it. ${addHint}`;
}
