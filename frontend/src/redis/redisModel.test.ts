import { describe, expect, it } from 'vitest';
import { buildKeyRows, commandWord, expiryCommand, lineToRun, mergeKeys, newKeyCommands, separatorOf, ttlBadge, ttlText, typeBadge } from './redisModel';

const k = (key: string, type = 'string', ttlMs = -1) => ({ key, type, ttlMs });

describe('key tree', () => {
  it('splits at the separator, folders first with their counts', () => {
    const keys = [k('user:2:name'), k('user:1:name'), k('user:1:mail'), k('cache:'), k('alpha')];
    const closed = buildKeyRows(keys, ':', new Set());
    expect(closed.map((r) => [r.kind, r.label, r.kind === 'folder' ? r.count : r.id])).toEqual([
      ['folder', 'cache', 1],
      ['folder', 'user', 3],
      ['key', 'alpha', 'alpha'],
    ]);
    const open = buildKeyRows(keys, ':', new Set(['cache', 'user', 'user:1']));
    expect(open.map((r) => `${'  '.repeat(r.depth)}${r.label}${r.kind === 'folder' ? ` (${r.count})` : ''}`)).toEqual([
      'cache (1)',
      '  cache:',
      'user (3)',
      '  1 (2)',
      '    mail',
      '    name',
      '  2 (1)',
      'alpha',
    ]);
    expect(open.find((r) => r.label === 'mail')?.id).toBe('user:1:mail');
  });

  it('is a flat sorted list without a separator', () => {
    expect(buildKeyRows([k('b:1'), k('a:2')], '', new Set()).map((r) => [r.label, r.depth])).toEqual([
      ['a:2', 0],
      ['b:1', 0],
    ]);
  });

  it.each([
    [undefined, ':'],
    ['', ':'],
    ['a=1', ':'],
    ['separator=%2F', '/'],
    ['x=1&separator=', ''],
    ['separator', ''],
  ])('separator of %j is %j', (params, sep) => expect(separatorOf(params)).toBe(sep));

  it('merges a further page by key', () => {
    const merged = mergeKeys([k('a'), k('b')], [k('b', 'hash'), k('c')]);
    expect(merged).toEqual([k('a'), k('b', 'hash'), k('c')]);
  });
});

describe('time-to-live', () => {
  it.each([
    [-1, '', 'No expiry'],
    [-2, '', 'Missing'],
    [500, '<1s', '500 ms'],
    [45_000, '45s', '45s'],
    [90_000, '1m', '1m 30s'],
    [90 * 60_000, '1h', '1h 30m'],
    [3 * 86_400_000, '3d', '72h 0m'],
  ])('%d ms', (ms, badge, text) => {
    expect(ttlBadge(ms)).toBe(badge);
    expect(ttlText(ms)).toBe(text);
  });

  it.each([
    ['', ['PERSIST', 'k']],
    ['-1', ['PERSIST', 'k']],
    ['90', ['EXPIRE', 'k', '90']],
    ['0', null],
    ['-5', null],
  ])('expiry text %j', (text, command) => expect(expiryCommand('k', text)?.command ?? null).toEqual(command));
});

describe('new keys', () => {
  const base = { key: ' k ', value: 'v', field: '', score: '', ttl: '' };
  it.each([
    ['string', [['SET', 'k', 'v']]],
    ['hash', [['HSET', 'k', 'field', 'v']]],
    ['list', [['RPUSH', 'k', 'v']]],
    ['set', [['SADD', 'k', 'v']]],
    ['zset', [['ZADD', 'k', '0', 'v']]],
    ['stream', [['XADD', 'k', '*', 'event', 'v']]],
  ] as const)('%s', (type, commands) => expect(newKeyCommands({ ...base, type })).toEqual(commands));

  it('adds EXPIRE for a positive TTL only', () => {
    expect(newKeyCommands({ ...base, type: 'string', ttl: '90' })[1]).toEqual(['EXPIRE', 'k', '90']);
    expect(newKeyCommands({ ...base, type: 'string', ttl: '0' })).toHaveLength(1);
  });
});

describe('console', () => {
  const doc = '# users\nGET a\n\nSET b 1';
  it.each([
    [2, 2, 'whole script on a comment line', doc],
    [10, 10, 'the cursor line', 'GET a'],
    [14, 14, 'whole script on a blank line', doc],
    [8, 22, 'the selection', 'GET a\n\nSET b 1'],
  ])('runs at %d-%d: %s', (from, to, _what, text) => expect(lineToRun(doc, from, to).text).toBe(text));

  it('names results by their first word', () => {
    expect(commandWord('  get a')).toBe('GET');
    expect(commandWord('')).toBe('CMD');
    expect(typeBadge('ReJSON-RL').label).toBe('JSON');
    expect(typeBadge('vectorset').label).toBe('VECT');
  });
});
