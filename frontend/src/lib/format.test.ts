import { describe, expect, it } from 'vitest';
import { formatAgo, formatBytes, formatCount, formatDuration, formatUptime, formatVersion } from './format';
import { newTabId, slugify } from './ids';
import { keyLabel } from './keys';
import { railInitials } from './workspace';
import { engineFamily, isFileEngine } from './engines';

describe('formatters', () => {
  it.each([
    [0.5, '0.50 ms'],
    [12.34, '12.3 ms'],
    [99.96, '100.0 ms'],
    [250, '250 ms'],
    [9999.6, '10000 ms'],
    [12345, '12.3 s'],
  ])('formatDuration(%s) = %s', (ms, want) => expect(formatDuration(ms)).toBe(want));

  it.each([
    [0, '0'],
    [1234567, '1,234,567'],
  ])('formatCount(%s) = %s', (n, want) => expect(formatCount(n)).toBe(want));

  it.each([
    [-1, 'missing'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
  ])('formatBytes(%s) = %s', (n, want) => expect(formatBytes(n)).toBe(want));

  const now = 1_700_000_000_000;
  it.each([
    [now + 5000, 'just now'],
    [now - 44_000, 'just now'],
    [now - 90_000, '2m ago'],
    [now - 3 * 3600_000, '3h ago'],
    [now - 2 * 86400_000, '2d ago'],
  ])('formatAgo(%s)', (t, want) => expect(formatAgo(t, now)).toBe(want));
  it('formatAgo of old dates shows month and day', () => {
    expect(formatAgo(now - 30 * 86400_000, now)).toMatch(/\w+ \d+|\d+ \w+/);
  });

  it.each([
    [null, '—'],
    [now - 7_000, '7s'],
    [now - 125_000, '2m 5s'],
    [now - (2 * 3600 + 61) * 1000, '2h 1m'],
  ])('formatUptime(%s)', (t, want) => expect(formatUptime(t, now)).toBe(want));

  it.each([
    ['16.4.1', '16.4'],
    ['8.4', '8.4'],
    ['11', '11'],
  ])('formatVersion(%s)', (v, want) => expect(formatVersion(v)).toBe(want));
});

describe('identifiers', () => {
  it.each([
    ['My Shop API', 'my_shop_api'],
    ['  Billing--Service  ', 'billing_service'],
    ['__x__', 'x'],
    ['a_b', 'a_b'],
    ['Café 2', 'caf_2'],
    ['', 'app'],
    ['!!!', 'app'],
  ])('slugify(%j) = %s', (name, want) => expect(slugify(name)).toBe(want));

  it('newTabId gives 8 base-36 characters', () => {
    for (let i = 0; i < 50; i++) expect(newTabId()).toMatch(/^[0-9a-z]{8}$/);
  });

  it.each([
    ['prod-db', 'PD'],
    ['analytics', 'AN'],
    ['x', 'X'],
    ['my.app_db', 'MA'],
    ['!!!', '?'],
    ['  ', '?'],
  ])('railInitials(%j) = %s', (name, want) => expect(railInitials(name)).toBe(want));
});

describe('shortcut labels', () => {
  it.each([
    ['⌘K', 'Ctrl+K'],
    ['⇧⌘F', 'Ctrl+Shift+F'],
    ['⌘\\', 'Ctrl+\\'],
    ['⌥⌘I', 'Ctrl+Alt+I'],
    ['esc', 'esc'],
  ])('%s reads %s off macOS', (mac, want) => {
    expect(keyLabel(mac, false)).toBe(want);
    expect(keyLabel(mac, true)).toBe(mac);
  });
});

describe('engine families', () => {
  it.each([
    ['mongodb', 'document'],
    ['redis', 'keyvalue'],
    ['postgres', 'sql'],
    ['duckdb', 'sql'],
    ['anything', 'sql'],
  ])('%s is %s', (kind, fam) => expect(engineFamily(kind)).toBe(fam));
  it('file engines', () => {
    expect(['sqlite', 'duckdb', 'postgres'].map(isFileEngine)).toEqual([true, true, false]);
  });
});
