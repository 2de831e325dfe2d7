import type { Connection } from '@/api/gen/types';
import { isFileEngine } from '@/lib/engines';
import { defaultPorts, draftFromUrl, paramValue, parseConnectionUrl, withParam } from './connectionUrl';

// The connection form's rules, apart from its layout.

export const formEngines = ['postgres', 'mysql', 'mariadb', 'sqlite', 'duckdb', 'mongodb', 'redis'];

// MongoDB and Redis show TLS as a switch: any mode that does not read as on (PostgreSQL's
// "prefer" of a fresh form among them) becomes "disable", so what is saved is what is shown.
export function withEngine(conn: Connection, kind: string): Connection {
  const keepPort = conn.port !== (defaultPorts[conn.kind] ?? 0) && conn.port !== 0;
  const switched = (kind === 'mongodb' || kind === 'redis') && !tlsOn(conn.sslMode);
  return { ...conn, kind, port: keepPort ? conn.port : (defaultPorts[kind] ?? 0), sslMode: switched ? 'disable' : conn.sslMode };
}

// The form after a pasted URL, or null when the text is not one.
export function withQuickFill(conn: Connection, text: string): Connection | null {
  const parsed = parseConnectionUrl(text);
  if (!parsed) return null;
  const d = draftFromUrl(parsed);
  const kind = d.kind ?? conn.kind;
  const sslMode = parsed.sslMode || (kind === 'mongodb' || kind === 'redis' ? 'disable' : conn.sslMode);
  return {
    ...conn,
    kind,
    host: d.host ?? '',
    port: d.port ?? 0,
    user: d.user ?? '',
    password: d.password ?? '',
    database: d.database ?? '',
    params: d.params ?? '',
    filePath: d.filePath ?? '',
    srv: !!d.srv,
    sslMode,
    name: conn.name.trim() ? conn.name : (d.name ?? ''),
  };
}

export const tlsOn = (sslMode: string) => sslMode === 'require' || sslMode === 'verify-ca' || sslMode === 'verify-full';

export function withSrv(conn: Connection, on: boolean): Connection {
  if (on) return { ...conn, srv: true, port: 0, sslMode: tlsOn(conn.sslMode) ? conn.sslMode : 'require' };
  return { ...conn, srv: false, port: conn.port || 27017 };
}

export function withAuthSource(conn: Connection, text: string): Connection {
  return { ...conn, params: withParam(conn.params, 'authSource', text.trim()) };
}

// Options never carry authSource themselves: the Auth source field's value stays first.
export function withMongoOptions(conn: Connection, text: string): Connection {
  const typed = text.replace(/^\?/, '').trim();
  return { ...conn, params: withParam(typed, 'authSource', paramValue(conn.params, 'authSource')) };
}

export const digitsOnly = (text: string) => text.replace(/\D/g, '');
export const portValue = (text: string) => Number(digitsOnly(text).slice(0, 5) || '0');

export function isFormValid(conn: Connection): boolean {
  if (!conn.name.trim()) return false;
  if (isFileEngine(conn.kind)) return conn.kind === 'duckdb' || conn.filePath.trim() !== '';
  if (!conn.host.trim()) return false;
  if (!(conn.port > 0 || (conn.kind === 'mongodb' && conn.srv))) return false;
  if (conn.ssh.enabled) {
    if (!conn.ssh.host.trim()) return false;
    const auth = conn.ssh.auth || 'key';
    if ((auth === 'key' || auth === 'password') && !conn.ssh.user.trim()) return false;
  }
  return true;
}

export const hasCertificate = (conn: Pick<Connection, 'tls'>) =>
  !!(conn.tls?.caCertPath || conn.tls?.clientCertPath || conn.tls?.clientKeyPath);

// Folder suggestions: every folder and every group name, without repeats.
export function folderSuggestions(folders: { name: string }[], connections: { groupName: string }[]): string[] {
  const names = new Set<string>();
  for (const f of folders) if (f.name) names.add(f.name);
  for (const c of connections) if (c.groupName) names.add(c.groupName);
  return [...names];
}
