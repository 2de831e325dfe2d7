import type { ProcessInfo } from '@/api/gen/types';

// Kinds whose servers can cancel a statement and keep its connection.
export const canCancel = (kind: string) => kind === 'postgres' || kind === 'mysql' || kind === 'mariadb';

export function isIdle(p: ProcessInfo): boolean {
  const state = p.state.toLowerCase();
  return state === 'idle' || state === 'sleep' || p.command.toLowerCase() === 'sleep';
}

// A PostgreSQL process that serves no client (checkpointer, walwriter, autovacuum…): it runs
// no query of anyone's and is not ended from here.
export function isServerProcess(p: ProcessInfo, kind: string): boolean {
  return kind === 'postgres' && p.command !== '' && p.command !== 'client backend';
}

// What "Hide idle" hides: idle sessions and the server's own processes.
export const hiddenWhenIdleHidden = (p: ProcessInfo, kind: string) => isIdle(p) || isServerProcess(p, kind);

export function filterProcesses(list: ProcessInfo[], filter: string, hideIdle: boolean, kind = ''): ProcessInfo[] {
  const needle = filter.trim().toLowerCase();
  return list.filter((p) => {
    if (hideIdle && hiddenWhenIdleHidden(p, kind)) return false;
    if (!needle) return true;
    const text = [p.id, p.user, p.host, p.database, p.state, p.command, p.application, p.query].join(' ').toLowerCase();
    return text.includes(needle);
  });
}

export function durationTone(p: ProcessInfo): 'muted' | 'amber' | 'rose' {
  if (isIdle(p)) return 'muted';
  if (p.durationMs >= 30000) return 'rose';
  if (p.durationMs >= 5000) return 'amber';
  return 'muted';
}

export function endPrompt(p: ProcessInfo, terminate: boolean) {
  const label = terminate ? 'Terminate Connection' : 'Cancel Query';
  const who = p.user ? ` (${p.user})` : '';
  const message = terminate
    ? `Forcefully disconnects session #${p.id}${who} and aborts any in-flight transaction.`
    : `Sends a cancel request to the running query on session #${p.id}${who}.`;
  return { label, title: `${label} #${p.id}?`, message };
}
