import type { DBPrivilegeEntry, DBUser, DBUserDetail, UserUpdateRequest } from '@/api/gen/types';

export const isMySQLKind = (kind: string) => kind === 'mysql' || kind === 'mariadb';

// How an account is named in the list, the selection and messages.
export const userLabel = (u: { name: string; host?: string }) => (u.host ? `${u.name}@${u.host}` : u.name);

const PASSWORD_CHARS = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!@#$%^&*-_';

// 24 characters without the look-alikes I, O, l, 0 and 1.
export function generatePassword(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(24));
  return Array.from(bytes, (b) => PASSWORD_CHARS[b % PASSWORD_CHARS.length]).join('');
}

export function filterUsers(list: DBUser[], filter: string, showSystem: boolean, selected: string): DBUser[] {
  const needle = filter.trim().toLowerCase();
  return list.filter((u) => {
    if (u.isSystem && !showSystem && userLabel(u) !== selected) return false;
    if (!needle) return true;
    return userLabel(u).toLowerCase().includes(needle) || (u.plugin ?? '').toLowerCase().includes(needle);
  });
}

// The account to select after loading: the one asked for, else the current one, else the
// first ordinary account, else the first.
export function pickAccount(list: DBUser[], wanted: string, current: string): DBUser | undefined {
  return (
    list.find((u) => userLabel(u) === wanted) ??
    list.find((u) => userLabel(u) === current) ??
    list.find((u) => !u.isSystem) ??
    list[0]
  );
}

export interface UserForm {
  password: string;
  locked: boolean;
  canLogin: boolean;
  superuser: boolean;
  createDb: boolean;
  createRole: boolean;
  replication: boolean;
  bypassRls: boolean;
  connLimit: number;
  validUntil: string;
  memberOf: string[];
  grants: DBPrivilegeEntry[];
  schemaPreset: string;
  schemaName: string;
}

export function formFromDetail(d: DBUserDetail): UserForm {
  const u = d.user;
  return {
    password: '',
    locked: u.locked,
    canLogin: u.canLogin,
    superuser: u.superuser,
    createDb: u.createDb,
    createRole: u.createRole,
    replication: u.replication,
    bypassRls: u.bypassRls,
    connLimit: u.connLimit,
    validUntil: u.validUntil ?? '',
    memberOf: [...(u.memberOf ?? [])],
    grants: (d.grants ?? []).map((g) => ({ database: g.database, privileges: [...(g.privileges ?? [])], grantOption: g.grantOption, raw: g.raw ?? '' })),
    schemaPreset: '',
    schemaName: 'public',
  };
}

// Grants written as one text, so that two lists compare by content.
export function grantsKey(grants: DBPrivilegeEntry[]): string {
  return grants
    .filter((g) => (g.privileges ?? []).length > 0)
    .map((g) => `${g.database}:${g.grantOption ? 1 : 0}:${[...(g.privileges ?? [])].sort().join(',')}`)
    .sort()
    .join('|');
}

export function isDirty(d: DBUserDetail | null, f: UserForm | null, kind: string): boolean {
  if (!d || !f) return false;
  if (f.password !== '' || f.schemaPreset !== '') return true;
  const u = d.user;
  if (isMySQLKind(kind)) {
    if (f.locked !== u.locked) return true;
  } else {
    const flags: (keyof DBUser & keyof UserForm)[] = ['canLogin', 'superuser', 'createDb', 'createRole', 'replication', 'bypassRls'];
    if (flags.some((k) => f[k] !== u[k])) return true;
    if (f.connLimit !== u.connLimit || f.validUntil.trim() !== (u.validUntil ?? '')) return true;
    const a = [...f.memberOf].sort().join('\n');
    const b = [...(u.memberOf ?? [])].sort().join('\n');
    if (a !== b) return true;
  }
  return grantsKey(f.grants) !== grantsKey(d.grants ?? []);
}

export function updateRequest(d: DBUserDetail, f: UserForm): UserUpdateRequest {
  return {
    name: d.user.name,
    host: d.user.host ?? '',
    password: f.password,
    canLogin: f.canLogin,
    superuser: f.superuser,
    createDb: f.createDb,
    createRole: f.createRole,
    replication: f.replication,
    bypassRls: f.bypassRls,
    locked: f.locked,
    connLimit: f.connLimit,
    validUntil: f.validUntil.trim(),
    memberOf: f.memberOf,
    grants: f.grants,
    updateAttrs: true,
    updateGrants: true,
    pgSchemaPreset: f.schemaPreset,
    pgSchemaName: f.schemaName.trim() || 'public',
  };
}

export const READ_WRITE = ['SELECT', 'INSERT', 'UPDATE', 'DELETE'];
const ALL = 'ALL PRIVILEGES';

// Sets one database's privileges: an empty list removes its entry, a database without one
// gets a new entry at the end.
export function setPrivileges(grants: DBPrivilegeEntry[], database: string, privileges: string[]): DBPrivilegeEntry[] {
  const i = grants.findIndex((g) => g.database === database);
  if (privileges.length === 0) return i < 0 ? grants : grants.filter((_, j) => j !== i);
  if (i < 0) return [...grants, { database, privileges, grantOption: false, raw: '' }];
  return grants.map((g, j) => (j === i ? { ...g, privileges } : g));
}

// A MySQL privilege toggle; on an entry holding ALL PRIVILEGES it leaves every other one.
export function toggleMySQLPrivilege(entry: DBPrivilegeEntry, privilege: string, available: string[]): string[] {
  const held = entry.privileges ?? [];
  let next: string[];
  if (held.includes(ALL)) next = available.filter((p) => p !== privilege && p !== ALL);
  else if (held.includes(privilege)) next = held.filter((p) => p !== privilege);
  else next = [...held, privilege];
  return next.filter((p) => p !== ALL);
}

export const holds = (entry: DBPrivilegeEntry | undefined, privilege: string) =>
  !!entry && ((entry.privileges ?? []).includes(privilege) || (entry.privileges ?? []).includes(ALL));

export function toggleIn(list: string[], value: string): string[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

export const parseLimit = (text: string) => (/^-?\d+$/.test(text.trim()) ? Number(text.trim()) : -1);
