import type { SQLLogEntry } from '@/api/gen/types';
import { formatDuration } from '@/lib/format';

export const CONSOLE_HEIGHT_KEY = 'brume.consoleHeight';
export const CONSOLE_MIN = 140;
export const CONSOLE_MAX = 480;
export const CONSOLE_DEFAULT = 220;

export type Category = 'all' | 'browse' | 'query' | 'writes' | 'errors';
export type Scope = 'current' | 'all';

export function consoleHeight(stored: string | null): number {
  const n = stored === null || stored.trim() === '' ? NaN : Number(stored);
  return Number.isFinite(n) && n >= CONSOLE_MIN && n <= CONSOLE_MAX ? n : CONSOLE_DEFAULT;
}

export function sourceBadge(e: SQLLogEntry): string {
  if (e.error) return 'ERR';
  switch (e.source) {
    case 'browse':
      return 'BROWSE';
    case 'query':
      return 'QUERY';
    case 'edit':
      return 'EDIT';
    case 'structure':
      return 'SCHEMA';
    default:
      return 'SYS';
  }
}

export function inCategory(e: SQLLogEntry, c: Category): boolean {
  switch (c) {
    case 'browse':
      return e.source === 'browse';
    case 'query':
      return e.source === 'query';
    case 'writes':
      return e.source === 'edit' || e.source === 'structure';
    case 'errors':
      return !!e.error;
    default:
      return true;
  }
}

// `sessionKey` is the shown workspace's session, or null outside a session workspace.
export function inScope(e: SQLLogEntry, scope: Scope, sessionKey: string | null): boolean {
  if (scope === 'all' || sessionKey === null) return true;
  return !e.sessionKey || e.sessionKey === sessionKey;
}

export function matchesText(e: SQLLogEntry, text: string): boolean {
  const t = text.trim().toLowerCase();
  if (!t) return true;
  return [e.sql, e.error ?? '', e.connName, e.database].join(' ').toLowerCase().includes(t);
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');
export function logTime(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

export function copyAsSql(entries: SQLLogEntry[]): string {
  return entries
    .map((e) => {
      const where = (e.connName || e.sessionKey) + (e.database ? `/${e.database}` : '');
      let text = `-- [${logTime(e.timestamp)}] ${where} (${formatDuration(e.durationMs)})\n${e.sql};`;
      if (e.error) text += `\n-- ERROR: ${e.error}`;
      return text;
    })
    .join('\n\n');
}

// Entries from the back end's log merged into the store's, ordered by id, the last `max` kept.
export function mergeLogs(current: SQLLogEntry[], incoming: SQLLogEntry[], max: number): SQLLogEntry[] {
  const seen = new Set(current.map((e) => e.id));
  const merged = [...current, ...incoming.filter((e) => !seen.has(e.id))].sort((a, b) => a.id - b.id);
  return merged.length > max ? merged.slice(merged.length - max) : merged;
}
