import { describe, expect, it } from 'vitest';
import type { DBUser, DBUserDetail } from '@/api/gen/types';
import { filterUsers, formFromDetail, generatePassword, grantsKey, isDirty, parseLimit, pickAccount, toggleMySQLPrivilege, setPrivileges, updateRequest, userLabel } from './userModel';

const user = (over: Partial<DBUser>): DBUser => ({
  name: 'u', superuser: false, canLogin: true, createDb: false, createRole: false, replication: false, bypassRls: false,
  locked: false, connLimit: -1, isSystem: false, ...over,
});

const MYSQL_PRIVS = ['ALL PRIVILEGES', 'SELECT', 'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'DROP', 'REFERENCES', 'INDEX', 'ALTER', 'CREATE TEMPORARY TABLES', 'LOCK TABLES', 'EXECUTE', 'CREATE VIEW', 'SHOW VIEW', 'CREATE ROUTINE', 'ALTER ROUTINE', 'EVENT', 'TRIGGER'];

describe('userModel', () => {
  it('labels, filters and picks accounts', () => {
    const list = [user({ name: 'mysql.sys', host: 'localhost', isSystem: true }), user({ name: 'bob', host: '%', plugin: 'mysql_native_password' }), user({ name: 'ann' })];
    expect(list.map(userLabel)).toEqual(['mysql.sys@localhost', 'bob@%', 'ann']);
    const cases: [string, boolean, string, string[]][] = [
      ['', false, '', ['bob@%', 'ann']],
      ['', true, '', ['mysql.sys@localhost', 'bob@%', 'ann']],
      ['', false, 'mysql.sys@localhost', ['mysql.sys@localhost', 'bob@%', 'ann']],
      [' NATIVE ', false, '', ['bob@%']],
      ['@%', false, '', ['bob@%']],
    ];
    for (const [filter, sys, selected, want] of cases) expect(filterUsers(list, filter, sys, selected).map(userLabel)).toEqual(want);
    expect(pickAccount(list, 'ann', 'bob@%')?.name).toBe('ann');
    expect(pickAccount(list, 'gone', 'bob@%')?.name).toBe('bob');
    expect(pickAccount(list, '', '')?.name).toBe('bob');
    expect(pickAccount([list[0]], '', '')?.name).toBe('mysql.sys');
    expect(pickAccount([], '', '')).toBeUndefined();
  });

  it('generates 24 characters from the 67 allowed', () => {
    for (let i = 0; i < 50; i++) expect(generatePassword()).toMatch(/^[A-HJ-NP-Za-km-z2-9!@#$%^&*\-_]{24}$/);
  });

  it('a SELECT click on ALL PRIVILEGES leaves the seventeen others; empty entries go, new ones come last', () => {
    const next = toggleMySQLPrivilege({ database: 'shop', privileges: ['ALL PRIVILEGES'], grantOption: false }, 'SELECT', MYSQL_PRIVS);
    expect(next).toHaveLength(17);
    expect(next).not.toContain('SELECT');
    expect(next).not.toContain('ALL PRIVILEGES');
    expect(toggleMySQLPrivilege({ database: 'x', privileges: ['SELECT'], grantOption: false }, 'SELECT', MYSQL_PRIVS)).toEqual([]);
    const grants = [{ database: 'a', privileges: ['SELECT'], grantOption: false }];
    expect(setPrivileges(grants, 'a', [])).toEqual([]);
    expect(setPrivileges(grants, 'b', ['INSERT']).map((g) => g.database)).toEqual(['a', 'b']);
    expect(grantsKey([{ database: 'b', privileges: ['UPDATE', 'SELECT'], grantOption: true }, { database: 'a', privileges: [], grantOption: false }])).toBe('b:1:SELECT,UPDATE');
  });

  it('dirty rules and the update request', () => {
    const detail: DBUserDetail = {
      user: user({ name: 'app', memberOf: ['readers'], validUntil: '' }),
      grants: [{ database: 'shop', privileges: ['SELECT', 'INSERT'], grantOption: false }],
      availablePrivileges: ['CONNECT', 'CREATE', 'TEMPORARY'],
      availableRoles: ['readers', 'writers'],
      databases: ['shop'],
    };
    const form = formFromDetail(detail);
    const cases: [string, Partial<typeof form>, string, boolean][] = [
      ['clean', {}, 'postgres', false],
      ['blank password counts', { password: ' ' }, 'postgres', true],
      ['schema preset', { schemaPreset: 'readonly' }, 'postgres', true],
      ['flag', { createDb: true }, 'postgres', true],
      ['flag ignored on MariaDB', { createDb: true }, 'mariadb', false],
      ['lock on MariaDB', { locked: true }, 'mariadb', true],
      ['membership order only', { memberOf: ['readers'] }, 'postgres', false],
      ['membership', { memberOf: ['readers', 'writers'] }, 'postgres', true],
      ['grants reordered', { grants: [{ database: 'shop', privileges: ['INSERT', 'SELECT'], grantOption: false }] }, 'mysql', false],
      ['grant option', { grants: [{ database: 'shop', privileges: ['INSERT', 'SELECT'], grantOption: true }] }, 'mysql', true],
    ];
    for (const [name, patch, kind, want] of cases) expect(isDirty(detail, { ...form, ...patch }, kind), name).toBe(want);
    expect(updateRequest(detail, { ...form, schemaName: '  ', validUntil: ' 2030-01-01 ' })).toMatchObject({
      name: 'app', host: '', updateAttrs: true, updateGrants: true, pgSchemaName: 'public', validUntil: '2030-01-01',
    });
    expect(parseLimit('')).toBe(-1);
    expect(parseLimit(' 25 ')).toBe(25);
    expect(parseLimit('x')).toBe(-1);
  });
});
