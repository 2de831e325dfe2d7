import type { InstanceView, LogLine } from '@/api/gen/types';
import { slugify } from '@/lib/ids';

export const serviceEngineLabels: Record<string, string> = {
  postgres: 'PostgreSQL',
  mysql: 'MySQL',
  mariadb: 'MariaDB',
  mongodb: 'MongoDB',
  redis: 'Redis',
};

export const serviceEngineLabel = (kind: string) => serviceEngineLabels[kind] ?? kind;

type Conn = Pick<InstanceView, 'engine' | 'port' | 'database' | 'user' | 'password'>;

export function instanceConnectionString(i: Conn): string {
  const enc = encodeURIComponent;
  if (i.engine === 'mongodb') return `mongodb://127.0.0.1:${i.port}/${enc(i.database)}?directConnection=true`;
  if (i.engine === 'redis') return `redis://127.0.0.1:${i.port}/${enc(i.database || '0')}`;
  const scheme = i.engine === 'mysql' || i.engine === 'mariadb' ? i.engine : 'postgres';
  const auth = i.user ? `${enc(i.user)}${i.password ? `:${enc(i.password)}` : ''}@` : '';
  return `${scheme}://${auth}127.0.0.1:${i.port}/${enc(i.database)}`;
}

export function laravelEnvKeys(engine: string): string {
  if (engine === 'mongodb') return 'DB_CONNECTION, DB_URI, DB_DATABASE';
  if (engine === 'redis') return 'REDIS_CLIENT, REDIS_HOST, REDIS_PORT, REDIS_DB';
  return 'DB_CONNECTION, DB_HOST, DB_PORT, DB_DATABASE, DB_USERNAME, DB_PASSWORD';
}

export function userNote(i: Conn): string {
  if (!i.user && (i.engine === 'mongodb' || i.engine === 'redis')) return 'no auth';
  return i.password ? 'password set' : 'no password';
}

// Logs

export type LogLevel = 'all' | 'warnings' | 'errors';

const errorWord = /\b(error|fatal|panic)\b/i;
const warnWord = /\b(warn|warning)\b/i;

export function logLevelOf(line: LogLine): 'errors' | 'warnings' | 'info' {
  if (line.stream === 'err' || errorWord.test(line.text)) return 'errors';
  if (warnWord.test(line.text)) return 'warnings';
  return 'info';
}

export function visibleLogLines(lines: LogLine[], search: string, level: LogLevel): LogLine[] {
  const q = search.trim().toLowerCase();
  if (!q && level === 'all') return lines;
  return lines.filter((l) => (level === 'all' || logLevelOf(l) === level) && l.text.toLowerCase().includes(q));
}

// The fetched buffer, then the held lines the events brought after its last line.
export function mergeFetchedLogs(fetched: LogLine[], held: LogLine[]): LogLine[] {
  const last = fetched.length ? fetched[fetched.length - 1].t : 0;
  return [...fetched, ...held.filter((l) => l.t > last)];
}

export function logTime(t: number): string {
  if (t <= 0) return '';
  return new Date(t).toLocaleTimeString('en-GB', { hour12: false, hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

// Snapshots

export function snapshotDefaultName(base: string, now = new Date()): string {
  const month = now.toLocaleString('en-US', { month: 'short' });
  const hh = String(now.getHours()).padStart(2, '0');
  const mm = String(now.getMinutes()).padStart(2, '0');
  return `${base} ${month} ${now.getDate()} ${hh}:${mm}`;
}

// New service

export function defaultServiceName(engine: string, version: string, taken: string[]): string {
  const major = version.split('.')[0] ?? '';
  const base = `${serviceEngineLabel(engine)} ${major}`.trim();
  if (!taken.includes(base)) return base;
  for (let n = 2; ; n++) if (!taken.includes(`${base} (${n})`)) return `${base} (${n})`;
}

const engineWords = /\b(postgres|postgresql|mysql|mariadb|mongo|mongodb|redis)\b/gi;

export function databaseFromName(name: string): string {
  return slugify(name.replace(engineWords, ' '));
}
