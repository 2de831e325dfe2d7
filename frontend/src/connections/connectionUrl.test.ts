import { describe, expect, it } from 'vitest';
import {
  connectionFromDraft,
  draftFromUrl,
  envLineValue,
  paramValue,
  parseConnectionUrl,
  safeDecode,
  sslModeFromParam,
  suggestConnectionName,
  withoutParam,
  withParam,
} from './connectionUrl';

describe('parseConnectionUrl then draftFromUrl', () => {
  it.each([
    [
      '.env export with quotes, %40 in the password, verify-full',
      'export DATABASE_URL="postgresql://app:p%40ss@db.internal:6432/shop?sslmode=verify-full&application_name=x"',
      { kind: 'postgres', user: 'app', password: 'p@ss', host: 'db.internal', port: 6432, database: 'shop', sslMode: 'verify-full', params: '', name: 'db · shop' },
    ],
    [
      'mongodb+srv keeps options, no TLS parameter',
      'mongodb+srv://cluster0.internal/app?retryWrites=true&w=majority',
      { kind: 'mongodb', srv: true, port: 0, sslMode: 'disable', params: 'retryWrites=true&w=majority', host: 'cluster0.internal', database: 'app', name: 'cluster0 · app' },
    ],
    [
      'mongodb keeps undecoded options in order, drops tls',
      'MONGODB_URI = mongodb://u:p@mongo:27018/db?authSource=adm%69n&tls=true&replicaSet=rs0',
      { kind: 'mongodb', srv: false, port: 27018, sslMode: 'require', params: 'authSource=adm%69n&replicaSet=rs0' },
    ],
    [
      'rediss with only a password',
      'rediss://:s3cret@cache:6380/2',
      { kind: 'redis', user: '', password: 's3cret', sslMode: 'require', host: 'cache', port: 6380, database: '2', name: 'cache · 2' },
    ],
    ['redis on localhost without a path', 'redis://localhost', { kind: 'redis', host: 'localhost', port: 6379, database: '', sslMode: 'disable', name: 'Redis' }],
    ['redis database 0 does not count', 'redis://127.0.0.1/0', { database: '0', name: 'Redis' }],
    ['sqlite absolute path', 'sqlite:///Users/me/app.db', { kind: 'sqlite', filePath: '/Users/me/app.db', host: '', port: 0, name: 'app.db' }],
    ['sqlite3 scheme with percent-escapes', 'sqlite3:///tmp/my%20data.db', { kind: 'sqlite', filePath: '/tmp/my data.db', name: 'my data.db' }],
    ['file scheme', 'file:///var/db/x.sqlite', { kind: 'sqlite', filePath: '/var/db/x.sqlite' }],
    ['duckdb in memory', 'duckdb://', { kind: 'duckdb', filePath: '', name: 'DuckDB' }],
    ['duckdb file', 'DUCKDB:///data/w.duckdb', { kind: 'duckdb', filePath: '/data/w.duckdb', name: 'w.duckdb' }],
    ['bracketed IPv6 with port', 'postgres://u@[::1]:5433/db', { host: '::1', port: 5433, user: 'u', name: 'db' }],
    ['bracketed IPv6 without port', 'mysql://[fe80::1]', { kind: 'mysql', host: 'fe80::1', port: 3306, sslMode: 'prefer', name: 'fe80::1' }],
    ['several hosts use the first', 'mongodb://a.example:1,b.example:2/x', { host: 'a.example', port: 1 }],
    ['scheme case is ignored', 'PostgreSQL://h/d', { kind: 'postgres', host: 'h', port: 5432 }],
    ['mariadb with ssl-mode', 'mariadb://root@db/app?ssl-mode=REQUIRED', { kind: 'mariadb', sslMode: 'require', user: 'root', password: '' }],
    ['ssl=maybe is dropped', 'postgres://h/d?ssl=maybe', { sslMode: 'prefer' }],
    ['sslmode=allow gives prefer', 'postgres://h/d?sslmode=allow', { sslMode: 'prefer' }],
    ['ssl=0 gives disable, later item wins', 'mysql://h?ssl=1&ssl=0', { sslMode: 'disable' }],
    ['verify_identity and verify_ca', 'mysql://h?sslmode=verify_ca&x=1', { sslMode: 'verify-ca', params: '' }],
    ['a lone slash is an empty database', 'postgres://h/', { database: '' }],
    ['an unencoded @ ends user info at the first @', 'postgres://u:p@ss@host/db', { user: 'u', password: 'p', host: 'ss@host' }],
    ['undecodable escapes stay as typed', 'postgres://u:%zz@h/d%', { password: '%zz', database: 'd%' }],
    ['fragment ignored', 'postgres://h/d?sslmode=require#frag', { database: 'd', sslMode: 'require' }],
    ['single-quoted .env value', "DB_URL='redis://r.example:7000'", { kind: 'redis', host: 'r.example', port: 7000, name: 'r' }],
  ])('%s', (_name, text, expected) => {
    const parsed = parseConnectionUrl(text);
    expect(parsed).not.toBeNull();
    expect(draftFromUrl(parsed!)).toMatchObject(expected);
  });

  it.each([
    ['empty', ''],
    ['no scheme', 'db.internal:5432'],
    ['unknown scheme', 'ftp://host/x'],
    ['sqlite without path', 'sqlite://'],
    ['empty host', 'postgres:///db'],
    ['port with letters', 'postgres://h:54a/db'],
    ['host with a bare colon', 'postgres://a:b:c/db'],
    ['empty port', 'postgres://h:/db'],
    ['unclosed IPv6', 'postgres://[::1/db'],
    ['plain words', 'hello world'],
  ])('%s is not recognised', (_name, text) => {
    expect(parseConnectionUrl(text)).toBeNull();
  });
});

describe('envLineValue', () => {
  it.each([
    ['  postgres://h  ', 'postgres://h'],
    ['DATABASE_URL=postgres://h', 'postgres://h'],
    ['export   DATABASE_URL = "postgres://h"', 'postgres://h'],
    ["_X1='  redis://r '", 'redis://r'],
    ['"mismatched\'', '"mismatched\''],
    ['1BAD=postgres://h', '1BAD=postgres://h'],
  ])('%j gives %j', (text, value) => expect(envLineValue(text)).toBe(value));
});

describe('sslModeFromParam', () => {
  it.each([
    ['tls', 'TRUE', 'require'],
    ['ssl', '1', 'require'],
    ['ssl', 'false', 'disable'],
    ['tls', 'yes', undefined],
    ['sslmode', 'Disabled', 'disable'],
    ['ssl-mode', 'PREFERRED', 'prefer'],
    ['sslmode', 'required', 'require'],
    ['sslmode', 'verify-full', 'verify-full'],
    ['sslmode', 'verify_identity', 'verify-full'],
    ['sslmode', 'bogus', undefined],
  ])('%s=%s gives %s', (key, value, mode) => expect(sslModeFromParam(key, value)).toBe(mode));
});

describe('names and drafts', () => {
  it.each([
    [{ kind: 'postgres', host: 'localhost', database: ' shop ' }, 'shop'],
    [{ kind: 'postgres', host: '::1', database: '' }, 'PostgreSQL'],
    [{ kind: 'mongodb', host: '.hidden', database: '' }, '.hidden'],
    [{ kind: 'mysql', host: '', database: '' }, 'MySQL'],
    [{ kind: 'sqlite', filePath: '/a/b/' }, 'b'],
    [{ kind: 'sqlite', filePath: '' }, 'SQLite'],
  ])('%j is named %s', (draft, name) => expect(suggestConnectionName(draft)).toBe(name));

  it('connectionFromDraft fills the blank connection', () => {
    const c = connectionFromDraft({ kind: 'redis', host: 'r', name: '  ', sslMode: '' });
    expect(c).toMatchObject({ name: 'Connection', kind: 'redis', host: 'r', port: 0, sslMode: 'prefer', env: 'local', id: '' });
    expect(c.ssh).toMatchObject({ enabled: false, port: 22, auth: 'key', keyPath: '~/.ssh/id_ed25519' });
    expect(connectionFromDraft({})).toMatchObject({ kind: 'postgres', host: '', port: 0 });
  });

  it('safeDecode keeps broken escapes', () => {
    expect(safeDecode('a%20b')).toBe('a b');
    expect(safeDecode('100%')).toBe('100%');
  });
});

describe('parameter texts', () => {
  it.each([
    ['authSource=admin&w=1', 'authSource', 'admin'],
    ['w=1&authSource=a%2Fb', 'authSource', 'a/b'],
    ['authSourceX=1', 'authSource', ''],
    ['authSource', 'authSource', ''],
    ['separator=%zz', 'separator', '%zz'],
  ])('paramValue(%j, %s) = %j', (params, key, value) => expect(paramValue(params, key)).toBe(value));

  it.each([
    ['a=1&&b=2&a=3', 'a', 'b=2'],
    ['', 'a', ''],
  ])('withoutParam(%j, %s) = %j', (params, key, out) => expect(withoutParam(params, key)).toBe(out));

  it.each([
    ['w=1&authSource=x', 'authSource', 'a b', 'authSource=a%20b&w=1'],
    ['w=1&authSource=x', 'authSource', '', 'w=1'],
    ['', 'separator', ':', 'separator=%3A'],
  ])('withParam(%j, %s, %j) = %j', (params, key, value, out) => expect(withParam(params, key, value)).toBe(out));
});
