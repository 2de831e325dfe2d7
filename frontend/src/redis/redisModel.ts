import type { RedisKeySummary } from '@/api/gen/types';

// Type badges of the key browser and the key tab.
const badges: Record<string, { label: string; className: string }> = {
  string: { label: 'STR', className: 'bg-sky-500/15 text-sky-400 light:text-sky-700' },
  hash: { label: 'HASH', className: 'bg-violet-500/15 text-violet-400 light:text-violet-700' },
  list: { label: 'LIST', className: 'bg-amber-500/15 text-amber-400 light:text-amber-700' },
  set: { label: 'SET', className: 'bg-emerald-500/15 text-emerald-400 light:text-emerald-700' },
  zset: { label: 'ZSET', className: 'bg-cyan-500/15 text-cyan-400 light:text-cyan-700' },
  stream: { label: 'STRM', className: 'bg-orange-500/15 text-orange-400 light:text-orange-700' },
  json: { label: 'JSON', className: 'bg-pink-500/15 text-pink-400 light:text-pink-700' },
  'ReJSON-RL': { label: 'JSON', className: 'bg-pink-500/15 text-pink-400 light:text-pink-700' },
};
const neutral = 'bg-[var(--surface-chip)] text-fg-muted';

export function typeBadge(type: string): { label: string; className: string } {
  return badges[type] ?? { label: type.slice(0, 4).toUpperCase(), className: neutral };
}

// The badge of the key tab: other types in full, "KEY" before the first read.
export function tabBadge(type: string | undefined): { label: string; className: string } {
  if (!type) return { label: 'KEY', className: neutral };
  return badges[type] ?? { label: type.toUpperCase(), className: neutral };
}

export const isJsonType = (type: string) => type === 'json' || type === 'ReJSON-RL';

// The browser's short time-to-live badge; empty without expiry.
export function ttlBadge(ms: number): string {
  if (ms < 0) return '';
  if (ms < 1000) return '<1s';
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

// The key tab's time-to-live text.
export function ttlText(ms: number): string {
  if (ms === -2) return 'Missing';
  if (ms < 0) return 'No expiry';
  if (ms < 1000) return `${ms} ms`;
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

// The key tree separator from a saved connection's parameters; ":" by default.
export function separatorOf(params: string | undefined): string {
  if (!params) return ':';
  for (const pair of params.split('&')) {
    const at = pair.indexOf('=');
    const name = at < 0 ? pair : pair.slice(0, at);
    if (name !== 'separator') continue;
    if (at < 0) return '';
    try {
      return decodeURIComponent(pair.slice(at + 1).replace(/\+/g, ' '));
    } catch {
      return pair.slice(at + 1);
    }
  }
  return ':';
}

export type TreeRow =
  | { kind: 'folder'; id: string; label: string; depth: number; count: number }
  | { kind: 'key'; id: string; label: string; depth: number; summary: RedisKeySummary };

interface Folder {
  id: string;
  label: string;
  count: number;
  folders: Map<string, Folder>;
  keys: { label: string; summary: RedisKeySummary }[];
}

const compare = (a: string, b: string) => a.localeCompare(b);

// The visible rows of the key tree: folders first, then keys, each sorted; a folder's
// children only when it is expanded. An empty separator gives a flat sorted list.
export function buildKeyRows(keys: RedisKeySummary[], separator: string, expanded: ReadonlySet<string>): TreeRow[] {
  if (!separator) {
    return [...keys].sort((a, b) => compare(a.key, b.key)).map((k) => ({ kind: 'key', id: k.key, label: k.key, depth: 0, summary: k }));
  }
  const root: Folder = { id: '', label: '', count: 0, folders: new Map(), keys: [] };
  for (const k of keys) {
    const parts = k.key.split(separator);
    let at = root;
    for (let i = 0; i < parts.length - 1; i++) {
      const id = parts.slice(0, i + 1).join(separator);
      let next = at.folders.get(parts[i]);
      if (!next) {
        next = { id, label: parts[i], count: 0, folders: new Map(), keys: [] };
        at.folders.set(parts[i], next);
      }
      next.count++;
      at = next;
    }
    const last = parts[parts.length - 1];
    at.keys.push({ label: last === '' ? k.key : last, summary: k });
  }
  const rows: TreeRow[] = [];
  const walk = (f: Folder, depth: number) => {
    for (const sub of [...f.folders.values()].sort((a, b) => compare(a.label, b.label))) {
      rows.push({ kind: 'folder', id: sub.id, label: sub.label, depth, count: sub.count });
      if (expanded.has(sub.id)) walk(sub, depth + 1);
    }
    for (const k of [...f.keys].sort((a, b) => compare(a.label, b.label))) {
      rows.push({ kind: 'key', id: k.summary.key, label: k.label, depth, summary: k.summary });
    }
  };
  walk(root, 0);
  return rows;
}

// A further page merged by key: listed keys keep their place with the newer record.
export function mergeKeys(listed: RedisKeySummary[], page: RedisKeySummary[]): RedisKeySummary[] {
  const fresh = new Map(page.map((k) => [k.key, k]));
  const out = listed.map((k) => fresh.get(k.key) ?? k);
  const seen = new Set(listed.map((k) => k.key));
  for (const k of page) {
    if (!seen.has(k.key)) {
      seen.add(k.key);
      out.push(k);
    }
  }
  return out;
}

export type NewKeyType = 'string' | 'hash' | 'list' | 'set' | 'zset' | 'stream';

// The commands that create a key with its first value and, with a positive TTL, its expiry.
export function newKeyCommands(form: { type: NewKeyType; key: string; value: string; field: string; score: string; ttl: string }): string[][] {
  const key = form.key.trim();
  const field = form.field.trim();
  const first: Record<NewKeyType, string[]> = {
    string: ['SET', key, form.value],
    hash: ['HSET', key, field || 'field', form.value],
    list: ['RPUSH', key, form.value],
    set: ['SADD', key, form.value],
    zset: ['ZADD', key, form.score.trim() || '0', form.value],
    stream: ['XADD', key, '*', field || 'event', form.value],
  };
  const out = [first[form.type]];
  const ttl = Number(form.ttl.trim());
  if (form.ttl.trim() && Number.isFinite(ttl) && ttl > 0) out.push(['EXPIRE', key, String(Math.floor(ttl))]);
  return out;
}

// The key tab's expiry form: the command to send, or null for an invalid text.
export function expiryCommand(key: string, text: string): { command: string[]; message: string } | null {
  const t = text.trim();
  if (t === '' || t === '-1') return { command: ['PERSIST', key], message: 'Removed expiry' };
  const n = Number(t);
  if (!Number.isFinite(n) || n <= 0) return null;
  const secs = Math.floor(n);
  return { command: ['EXPIRE', key, String(secs)], message: `TTL set to ${secs}s` };
}

// The first word of a console command in upper case, "CMD" when there is none.
export function commandWord(command: string): string {
  return command.trim().split(/\s+/)[0]?.toUpperCase() || 'CMD';
}

// What the console runs for Run: the selection, else the cursor's line unless it is blank
// or a comment (then the whole script).
export function lineToRun(doc: string, from: number, to: number): { text: string; from: number; to: number } {
  if (to > from) return { text: doc.slice(from, to), from, to };
  const start = doc.lastIndexOf('\n', from - 1) + 1;
  const endAt = doc.indexOf('\n', from);
  const end = endAt < 0 ? doc.length : endAt;
  const line = doc.slice(start, end).trim();
  if (!line || line.startsWith('#') || line.startsWith('//')) return { text: doc, from: 0, to: 0 };
  return { text: line, from: start, to: end };
}
