import type { Connection } from '@/api/gen/types';
import { engineLabels } from '@/lib/constants';
import { isFileEngine } from '@/lib/engines';

// Connection URLs and .env lines read into drafts. The URL itself is never kept: only the
// fields read from it are.

export type ConnectionDraft = Partial<Connection>;

export const defaultPorts: Record<string, number> = {
  postgres: 5432,
  mysql: 3306,
  mariadb: 3306,
  sqlite: 0,
  duckdb: 0,
  mongodb: 27017,
  redis: 6379,
};

export const urlSchemeKinds: Record<string, string> = {
  mongodb: 'mongodb',
  'mongodb+srv': 'mongodb',
  postgres: 'postgres',
  postgresql: 'postgres',
  mysql: 'mysql',
  mariadb: 'mariadb',
  redis: 'redis',
  rediss: 'redis',
  sqlite: 'sqlite',
  sqlite3: 'sqlite',
  file: 'sqlite',
  duckdb: 'duckdb',
};

export const supportedUrlSchemes = ['postgres://', 'mysql://', 'mariadb://', 'mongodb+srv://', 'redis://', 'sqlite:///'];

export function newConnectionDefaults(): Connection {
  return {
    id: '',
    name: '',
    kind: 'postgres',
    env: 'local',
    host: '127.0.0.1',
    port: 5432,
    user: '',
    password: '',
    database: '',
    filePath: '',
    sslMode: 'prefer',
    tls: { caCertPath: '', clientCertPath: '', clientKeyPath: '' },
    ssh: {
      enabled: false,
      host: '',
      port: 22,
      user: '',
      auth: 'key',
      password: '',
      keyPath: '~/.ssh/id_ed25519',
      passphrase: '',
      agentSocket: '',
      identityKey: '',
    },
    params: '',
    srv: false,
    protection: '',
    groupName: '',
    color: '',
    icon: '',
    sortOrder: 0,
    createdAt: 0,
    updatedAt: 0,
  };
}

// The blank connection with a record laid over it, tls and ssh merged field by field.
export function overDefaults(record: ConnectionDraft): Connection {
  const base = newConnectionDefaults();
  return { ...base, ...record, tls: { ...base.tls, ...record.tls }, ssh: { ...base.ssh, ...record.ssh } };
}

export function connectionFromDraft(draft: ConnectionDraft): Connection {
  return {
    ...overDefaults(draft),
    name: (draft.name ?? '').trim() || 'Connection',
    kind: draft.kind || 'postgres',
    host: draft.host ?? '',
    port: draft.port ?? 0,
    sslMode: draft.sslMode || 'prefer',
    env: 'local',
  };
}

export function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const ENV_LINE = /^(?:export\s+)?[A-Za-z_][A-Za-z0-9_]*\s*=\s*([\s\S]*)$/;

export function envLineValue(text: string): string {
  let value = text.trim();
  const m = ENV_LINE.exec(value);
  if (m) value = m[1].trim();
  if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value[value.length - 1] === value[0]) {
    value = value.slice(1, -1).trim();
  }
  return value;
}

export function sslModeFromParam(key: string, value: string): string | undefined {
  const v = value.toLowerCase();
  if (key === 'tls' || key === 'ssl') {
    if (v === 'true' || v === '1') return 'require';
    if (v === 'false' || v === '0') return 'disable';
    return undefined;
  }
  if (key === 'sslmode' || key === 'ssl-mode') {
    switch (v) {
      case 'disable':
      case 'disabled':
        return 'disable';
      case 'prefer':
      case 'preferred':
      case 'allow':
        return 'prefer';
      case 'require':
      case 'required':
        return 'require';
      case 'verify-ca':
      case 'verify_ca':
        return 'verify-ca';
      case 'verify-full':
      case 'verify_identity':
        return 'verify-full';
    }
  }
  return undefined;
}

const TLS_KEYS = new Set(['sslmode', 'ssl-mode', 'tls', 'ssl']);
const URL_SHAPE = /^([a-z0-9+]+):\/\/(?:([^/?#@]*)@)?([^/?#]*)(\/[^?#]*)?(?:\?([^#]*))?(?:#[\s\S]*)?$/i;
const HOST_SHAPE = /^(\[[^\]]+\]|[^:]+)(?::(\d+))?$/;

export function parseConnectionUrl(text: string): ConnectionDraft | null {
  const m = URL_SHAPE.exec(envLineValue(text));
  if (!m) return null;
  const [, rawScheme, userInfo, hostPart, path, query] = m;
  const scheme = rawScheme.toLowerCase();
  const kind = urlSchemeKinds[scheme];
  if (!kind) return null;

  if (isFileEngine(kind)) {
    const filePath = safeDecode(hostPart + (path ?? ''));
    if (!filePath && kind === 'sqlite') return null;
    return { kind, filePath };
  }

  const draft: ConnectionDraft = { kind };
  if (kind === 'mongodb') draft.srv = scheme === 'mongodb+srv';
  if (scheme === 'rediss') draft.sslMode = 'require';
  if (userInfo !== undefined) {
    const colon = userInfo.indexOf(':');
    if (colon < 0) draft.user = safeDecode(userInfo);
    else {
      draft.user = safeDecode(userInfo.slice(0, colon));
      draft.password = safeDecode(userInfo.slice(colon + 1));
    }
  }

  const first = hostPart.split(',')[0];
  const hm = HOST_SHAPE.exec(first);
  if (!hm) return null;
  draft.host = hm[1].startsWith('[') ? hm[1].slice(1, -1) : hm[1];
  if (hm[2] !== undefined) draft.port = Number(hm[2]);

  if (path !== undefined) draft.database = safeDecode(path.slice(1));

  const kept: string[] = [];
  for (const item of (query ?? '').split('&')) {
    if (!item) continue;
    const eq = item.indexOf('=');
    const key = safeDecode(eq < 0 ? item : item.slice(0, eq));
    const value = safeDecode(eq < 0 ? '' : item.slice(eq + 1));
    const lower = key.toLowerCase();
    if (TLS_KEYS.has(lower)) {
      const mode = sslModeFromParam(lower, value);
      if (mode) draft.sslMode = mode;
      continue;
    }
    if (kind === 'mongodb') kept.push(item);
  }
  if (kind === 'mongodb' && kept.length) draft.params = kept.join('&');
  return draft;
}

const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '::1']);

export function suggestConnectionName(draft: ConnectionDraft): string {
  const kind = draft.kind || 'postgres';
  if (isFileEngine(kind)) {
    const parts = (draft.filePath ?? '').split('/').filter((p) => p !== '');
    if (parts.length) return parts[parts.length - 1];
    return kind === 'duckdb' ? 'DuckDB' : 'SQLite';
  }
  const host = (draft.host ?? '').trim();
  const database = (draft.database ?? '').trim();
  const counts = database !== '' && !(kind === 'redis' && database === '0');
  const engine = engineLabels[kind] ?? '';
  if (LOCAL_HOSTS.has(host)) return (counts ? database : engine) || 'Connection';
  const dot = host.indexOf('.');
  const label = (dot >= 0 ? host.slice(0, dot) : '') || host;
  if (label) return counts ? `${label} · ${database}` : label;
  return engine || 'Connection';
}

export function draftFromUrl(draft: ConnectionDraft): ConnectionDraft {
  const kind = draft.kind || 'postgres';
  let out: ConnectionDraft;
  if (isFileEngine(kind)) {
    out = { kind, filePath: draft.filePath ?? '', host: '', port: 0, user: '', password: '', database: '', params: '', srv: false };
  } else {
    const srv = !!draft.srv;
    out = {
      kind,
      host: draft.host ?? '',
      port: draft.port ?? (srv ? 0 : defaultPorts[kind] ?? 0),
      user: draft.user ?? '',
      password: draft.password ?? '',
      database: draft.database ?? '',
      params: draft.params ?? '',
      filePath: '',
      srv,
      sslMode: draft.sslMode || (kind === 'mongodb' || kind === 'redis' ? 'disable' : 'prefer'),
    };
  }
  out.name = suggestConnectionName(out);
  return out;
}

// "&"-separated key=value parameter texts.

function paramItems(params: string): { key: string; item: string }[] {
  return params.split('&').map((item) => {
    const eq = item.indexOf('=');
    return { key: eq < 0 ? item : item.slice(0, eq), item };
  });
}

export function paramValue(params: string, key: string): string {
  const hit = paramItems(params).find((p) => p.key === key);
  if (!hit) return '';
  const eq = hit.item.indexOf('=');
  return eq < 0 ? '' : safeDecode(hit.item.slice(eq + 1));
}

export function withoutParam(params: string, key: string): string {
  return paramItems(params)
    .filter((p) => p.item !== '' && p.key !== key)
    .map((p) => p.item)
    .join('&');
}

export function withParam(params: string, key: string, value: string): string {
  const rest = withoutParam(params, key);
  if (!value) return rest;
  const first = `${key}=${encodeURIComponent(value)}`;
  return rest ? `${first}&${rest}` : first;
}
