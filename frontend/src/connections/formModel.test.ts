import { describe, expect, it } from 'vitest';
import type { Connection } from '@/api/gen/types';
import { overDefaults } from './connectionUrl';
import { formEngines, isFormValid, withAuthSource, withEngine, withMongoOptions, withQuickFill, withSrv } from './formModel';

const conn = (fields: Partial<Connection>) => overDefaults({ name: 'n', ...fields });

describe('engine switch', () => {
  it.each([
    ['postgres', 5432, 'mysql', 3306],
    ['postgres', 6543, 'mysql', 6543],
    ['postgres', 5432, 'sqlite', 0],
    ['sqlite', 0, 'redis', 6379],
    ['mysql', 3306, 'mariadb', 3306],
  ])('%s on %i to %s gives port %i', (from, port, to, want) => {
    expect(withEngine(conn({ kind: from, port }), to).port).toBe(want);
  });

  // A fresh form is PostgreSQL with "prefer"; the TLS switch of MongoDB and Redis shows it off.
  it.each([
    ['prefer', 'redis', 'disable'],
    ['prefer', 'mongodb', 'disable'],
    ['', 'redis', 'disable'],
    ['allow', 'mongodb', 'disable'],
    ['require', 'redis', 'require'],
    ['verify-full', 'mongodb', 'verify-full'],
    ['prefer', 'mysql', 'prefer'],
    ['prefer', 'duckdb', 'prefer'],
  ])('TLS mode %j switched to %s reads %j', (sslMode, to, want) => {
    expect(withEngine(conn({ kind: 'postgres', sslMode }), to).sslMode).toBe(want);
  });

  it('every engine chosen from the default form keeps a mode its back end reads as the form shows', () => {
    const fresh = overDefaults({ name: 'n' });
    for (const kind of formEngines) {
      const next = withEngine(fresh, kind);
      if (kind === 'redis' || kind === 'mongodb') expect(next.sslMode, kind).toBe('disable');
      else expect(next.sslMode, kind).toBe(fresh.sslMode);
    }
  });
});

describe('MongoDB fields', () => {
  it('SRV on empties the port and turns TLS on; off restores 27017', () => {
    const on = withSrv(conn({ kind: 'mongodb', port: 27017, sslMode: 'disable' }), true);
    expect(on).toMatchObject({ srv: true, port: 0, sslMode: 'require' });
    expect(isFormValid(on)).toBe(true);
    expect(withSrv(on, false)).toMatchObject({ srv: false, port: 27017 });
    expect(withSrv(conn({ kind: 'mongodb', sslMode: 'verify-full' }), true).sslMode).toBe('verify-full');
  });

  it('authSource typed into Options keeps the Auth source value', () => {
    const c = withAuthSource(conn({ kind: 'mongodb', params: 'w=1' }), ' admin ');
    expect(c.params).toBe('authSource=admin&w=1');
    expect(withMongoOptions(c, '?authSource=x&replicaSet=rs0').params).toBe('authSource=admin&replicaSet=rs0');
    expect(withAuthSource(c, '').params).toBe('w=1');
  });
});

describe('validity', () => {
  const ssh = (auth: string, user: string) => ({ enabled: true, host: 'bastion', port: 22, user, auth, password: '', keyPath: '', passphrase: '' });
  it.each([
    ['duckdb without a file', { kind: 'duckdb', filePath: '' }, true],
    ['sqlite without a file', { kind: 'sqlite', filePath: ' ' }, false],
    ['sqlite with a file', { kind: 'sqlite', filePath: '/a.db' }, true],
    ['no name', { name: ' ' }, false],
    ['server without host', { host: ' ' }, false],
    ['server on port 0', { port: 0 }, false],
    ['tunnel by agent without user', { ssh: ssh('agent', '') }, true],
    ['tunnel by key without user', { ssh: ssh('key', '') }, false],
    ['tunnel by password with user', { ssh: ssh('password', 'u') }, true],
    ['tunnel without host', { ssh: { ...ssh('config', ''), host: '' } }, false],
  ])('%s: %s', (_name, fields, valid) => {
    expect(isFormValid(conn(fields as Partial<Connection>))).toBe(valid);
  });
});

describe('quick fill', () => {
  it('keeps a typed name and the TLS mode when the URL has none', () => {
    const c = withQuickFill(conn({ name: 'Mine', sslMode: 'verify-ca' }), 'mysql://root:pw@db.example:3307/app');
    expect(c).toMatchObject({ name: 'Mine', kind: 'mysql', host: 'db.example', port: 3307, user: 'root', password: 'pw', database: 'app', sslMode: 'verify-ca' });
  });
  it('names an unnamed form and gives Redis TLS off', () => {
    expect(withQuickFill(conn({ name: '' }), 'redis://cache.example')).toMatchObject({ name: 'cache', sslMode: 'disable', port: 6379 });
  });
  it('ignores text that is not a URL', () => {
    expect(withQuickFill(conn({}), 'not a url')).toBeNull();
  });
});
