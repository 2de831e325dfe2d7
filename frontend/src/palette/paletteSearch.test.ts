import { beforeEach, describe, expect, it } from 'vitest';
import type { Connection, SessionInfo, TableInfo } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { paletteGroups } from './paletteModel';
import { paletteScore, rankPalette } from './paletteSearch';

const connection = (id: string, name: string, host = 'db.example'): Connection =>
  ({ id, name, kind: 'postgres', host, port: 5432, env: 'local', filePath: '' }) as unknown as Connection;
const table = (name: string): TableInfo => ({ schema: 'public', name, type: 'table', rowEstimate: 0 });
const session = (tables: TableInfo[]): SessionEntry => {
  const info: SessionInfo = { key: 'conn:c1', name: 'shop', env: 'local', kind: 'postgres', database: 'app', databases: ['app'], source: 'saved', sourceId: 'c1', serverVersion: '' };
  return { info, database: 'app', databases: ['app'], tables, favorites: [], tablesLoading: false };
};

const first = (typed: string) => rankPalette(paletteGroups(useAppStore.getState()), typed)[0]?.label;
const shown = (typed: string) => rankPalette(paletteGroups(useAppStore.getState()), typed).map((i) => i.label);

beforeEach(() => useAppStore.setState(initialState()));

describe('palette search', () => {
  it.each([
    // typed text → the first entry
    ['shop', 'Connect to shop'],
    ['Connect to shop', 'Connect to shop'],
    ['connect to sh', 'Connect to shop'],
    ['conn shop', 'Connect to shop'],
    ['staging', 'Connect to staging-eu'],
    ['toggle', 'Toggle Sidebar'],
    ['sidebar', 'Toggle Sidebar'],
    ['side', 'Toggle Sidebar'],
    ['theme dark', 'Theme: Dark'],
    ['dark', 'Theme: Dark'],
    ['history', 'Query History'],
    ['new conn', 'New Connection…'],
    ['tableplus', 'Import from App…'],
    ['monitor', 'New Window'],
    ['conect shp', 'Connect to shop'],
    ['stagng', 'Connect to staging-eu'],
  ])('%j → %s', (typed, want) => {
    useAppStore.setState({ connections: [connection('c1', 'shop'), connection('c2', 'staging-eu')] });
    expect(first(typed)).toBe(want);
  });

  it('with a session: tables whose names are typed come before actions that merely mention the words', () => {
    useAppStore.setState({
      connections: [connection('c1', 'shop')],
      sessions: { 'conn:c1': session([table('big_orders'), table('users'), table('greetings'), table('orders')]) },
      activeSessionKey: 'conn:c1',
      workspace: 'conn:c1',
    });
    expect(first('users')).toBe('users');
    expect(first('greeting')).toBe('greetings');
    expect(first('manage users')).toBe('Manage Users & Permissions');
    expect(first('orders')).toBe('orders');
    expect(first('ordrs')).toBe('orders');
    expect(first('big')).toBe('big_orders');
    expect(first('shop')).toBe('Connect to shop');
  });

  it('never matches letters scattered through a word list', () => {
    useAppStore.setState({ connections: [connection('c1', 'shop')] });
    // "shop" is s-h-o-p in "show … panel" and in "sql console log statements toggle".
    expect(shown('shop')).toEqual(['Connect to shop']);
    expect(shown('greeting')).toEqual([]);
    expect(shown('tsb')).toEqual([]);
    // A misspelling of one word of a label, not letters picked from several.
    expect(shown('shwo')).toEqual([]);
    expect(shown('conect shp')).toEqual(['Connect to shop']);
  });

  it('scores the label above the search words', () => {
    const item = { label: 'Toggle Sidebar', value: 'toggle sidebar hide show panel' };
    expect(paletteScore(item, 'toggle sidebar')).toBeGreaterThan(paletteScore(item, 'hide'));
    expect(paletteScore(item, 'hide')).toBeGreaterThan(0);
    expect(paletteScore(item, 'shop')).toBe(0);
    expect(paletteScore(item, '')).toBe(1);
  });
});
