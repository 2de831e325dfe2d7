import { describe, expect, it } from 'vitest';
import {
  databaseFromName,
  defaultServiceName,
  instanceConnectionString,
  logLevelOf,
  mergeFetchedLogs,
  snapshotDefaultName,
  userNote,
  visibleLogLines,
} from './serviceModel';

const base = { port: 5432, database: 'app', user: '', password: '' };

describe('connection strings', () => {
  it.each([
    [{ ...base, engine: 'postgres', user: 'postgres' }, 'postgres://postgres@127.0.0.1:5432/app'],
    [{ ...base, engine: 'mysql', user: 'root', password: 'p@ss w' }, 'mysql://root:p%40ss%20w@127.0.0.1:5432/app'],
    [{ ...base, engine: 'mariadb', user: 'root' }, 'mariadb://root@127.0.0.1:5432/app'],
    [{ ...base, engine: 'redis', port: 6380, database: '' }, 'redis://127.0.0.1:6380/0'],
    [{ ...base, engine: 'mongodb', port: 27017, database: 'a/b' }, 'mongodb://127.0.0.1:27017/a%2Fb?directConnection=true'],
    [{ ...base, engine: 'other' }, 'postgres://127.0.0.1:5432/app'],
  ])('%j → %s', (inst, want) => expect(instanceConnectionString(inst)).toBe(want));

  it.each([
    ['mongodb', '', '', 'no auth'],
    ['redis', '', '', 'no auth'],
    ['postgres', 'postgres', '', 'no password'],
    ['mysql', 'root', 'x', 'password set'],
  ])('%s user %j password %j → %s', (engine, user, password, want) => expect(userNote({ ...base, engine, user, password })).toBe(want));
});

describe('log lines', () => {
  const line = (text: string, stream = 'out', t = 1) => ({ t, stream, text });
  it.each([
    [line('all good', 'err'), 'errors'],
    [line('FATAL: role missing'), 'errors'],
    [line('a panic happened'), 'errors'],
    [line('2 errors found'), 'info'],
    [line('noerror here'), 'info'],
    [line('this is a warning'), 'warnings'],
    [line('WARN: disk'), 'warnings'],
    [line('warnings: 3'), 'info'],
    [line('ready to accept connections', 'sys'), 'info'],
  ])('%j is %s', (l, want) => expect(logLevelOf(l)).toBe(want));

  it('filters by level and search, case-insensitively', () => {
    const lines = [line('ERROR: one'), line('WARNING: Two'), line('three'), line('Error two')];
    expect(visibleLogLines(lines, '  ', 'all')).toBe(lines);
    expect(visibleLogLines(lines, 'two', 'all').map((l) => l.text)).toEqual(['WARNING: Two', 'Error two']);
    expect(visibleLogLines(lines, 'two', 'errors').map((l) => l.text)).toEqual(['Error two']);
    expect(visibleLogLines(lines, '', 'warnings').map((l) => l.text)).toEqual(['WARNING: Two']);
  });

  it('keeps held lines newer than the fetched buffer', () => {
    const fetched = [line('a', 'out', 10), line('b', 'out', 20)];
    const held = [line('b', 'out', 20), line('c', 'out', 30)];
    expect(mergeFetchedLogs(fetched, held).map((l) => l.text)).toEqual(['a', 'b', 'c']);
    expect(mergeFetchedLogs([], held)).toEqual(held);
  });
});

describe('new service defaults', () => {
  it.each([
    ['postgres', '16.4', [], 'PostgreSQL 16'],
    ['postgres', '16.4', ['PostgreSQL 16'], 'PostgreSQL 16 (2)'],
    ['postgres', '16.4', ['PostgreSQL 16', 'PostgreSQL 16 (2)'], 'PostgreSQL 16 (3)'],
    ['redis', '', [], 'Redis'],
    ['couch', '3.1', [], 'couch 3'],
  ])('%s %s with %j → %s', (engine, version, taken, want) => expect(defaultServiceName(engine, version, taken)).toBe(want));

  it.each([
    ['Shop Postgres', 'shop'],
    ['Postgres', 'app'],
    ['my MongoDB store', 'my_store'],
    ['postgresql-ish', 'ish'],
    ['Redisson', 'redisson'],
  ])('database of %j is %s', (name, want) => expect(databaseFromName(name)).toBe(want));

  it('names a snapshot after its base and the local time', () => {
    expect(snapshotDefaultName('shop', new Date(2026, 2, 5, 9, 7))).toBe('shop Mar 5 09:07');
  });
});
