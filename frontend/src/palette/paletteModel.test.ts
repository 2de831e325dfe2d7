import { beforeEach, describe, expect, it } from 'vitest';
import type { Container, SessionInfo, TableInfo } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { PALETTE_TABLE_LIMIT, paletteGroups } from './paletteModel';

function session(key: string, kind: string, tables: TableInfo[], favorites: string[] = []): SessionEntry {
  const info: SessionInfo = { key, name: 'shop', env: 'local', kind, database: 'app', databases: ['app'], source: 'saved', sourceId: key.slice(5), serverVersion: '' };
  return { info, database: 'app', databases: ['app'], tables, favorites, tablesLoading: false };
}
const table = (name: string, schema = 'public', type = 'table'): TableInfo => ({ schema, name, type, rowEstimate: 0 });
const container = (id: string, savedConnectionId = ''): Container => ({
  id, containerName: `c-${id}`, displayName: `pg-${id}`, composeProject: '', composeService: '', image: 'postgres:16', kind: 'postgres',
  host: '127.0.0.1', port: 5432, user: 'postgres', database: 'postgres', hasPassword: true, status: 'running', runtime: 'Podman', savedConnectionId,
});

const groups = () => paletteGroups(useAppStore.getState());
const headings = () => groups().map((g) => g.heading);
const group = (prefix: string) => groups().find((g) => g.heading.startsWith(prefix));

beforeEach(() => useAppStore.setState(initialState()));

describe('palette groups', () => {
  it('lists at most the table limit, favourites first with their keywords', () => {
    const tables = Array.from({ length: 10_000 }, (_, i) => table(`t${i}`));
    useAppStore.setState({ sessions: { 'conn:a': session('conn:a', 'postgres', tables, ['public.t3']) }, activeSessionKey: 'conn:a', workspace: 'conn:a' });
    const favs = group('Favourites')!;
    const others = group('Tables')!;
    expect(favs.heading).toBe('Favourites · shop · app');
    expect(favs.items.map((i) => i.label)).toEqual(['t3']);
    expect(favs.items[0].keywords).toEqual(['t3', 'favourite', 'favorite', 'star']);
    expect(favs.items[0].value).toBe('favourite favorite star table public.t3');
    expect(favs.items.length + others.items.length).toBe(PALETTE_TABLE_LIMIT);
    expect(others.items.some((i) => i.label === 't9999')).toBe(false);
  });

  it('names tables with their schema only when several schemas are listed, and marks views', () => {
    useAppStore.setState({ sessions: { 'conn:a': session('conn:a', 'postgres', [table('users'), table('v_sales', 'report', 'VIEW')]) }, activeSessionKey: 'conn:a' });
    const items = group('Tables')!.items;
    expect(items.map((i) => [i.label, i.icon, i.hint])).toEqual([
      ['public.users', 'table', 'table'],
      ['report.v_sales', 'view', 'view'],
    ]);
  });

  it('shows no table group without tables and no tab group with only the services tab', () => {
    useAppStore.setState({ sessions: { 'conn:a': session('conn:a', 'postgres', []) }, activeSessionKey: 'conn:a' });
    expect(headings().some((h) => h.startsWith('Tables') || h.startsWith('Favourites'))).toBe(false);
    expect(headings()).not.toContain('Open Tabs');
    useAppStore.setState({ tabs: [{ id: 'services', kind: 'services' }, { id: 'q1', kind: 'query', sessionKey: 'conn:a', database: 'app', title: 'Query 1' }] });
    expect(group('Open Tabs')!.items.map((i) => [i.label, i.hint])).toEqual([
      ['Services', undefined],
      ['Query 1', 'shop · app'],
    ]);
  });

  it('offers the actions of the session kind', () => {
    const labels = (kind: string) => {
      useAppStore.setState({ sessions: { 'conn:a': session('conn:a', kind, []) }, activeSessionKey: 'conn:a', workspace: 'conn:a' });
      return group('Actions')!.items.map((i) => i.label);
    };
    const cases: [string, string[], string[]][] = [
      ['postgres', ['New Query', 'New Table…', 'Manage Users & Permissions', 'Active Queries / Processes', 'Show Changes'], ['New Console']],
      ['sqlite', ['New Query', 'New Table…'], ['Manage Users & Permissions', 'Active Queries / Processes']],
      ['redis', ['New Console', 'Active Queries / Processes'], ['New Table…', 'New Query']],
      ['mongodb', ['New Query'], ['New Table…', 'Find in Database…']],
    ];
    for (const [kind, present, absent] of cases) {
      const got = labels(kind);
      for (const l of present) expect(got, kind).toContain(l);
      for (const l of absent) expect(got, kind).not.toContain(l);
    }
    useAppStore.setState(initialState());
    const bare = group('Actions')!.items.map((i) => i.label);
    expect(bare).toContain('Check for Updates…');
    expect(bare).not.toContain('New Query');
    expect(bare).not.toContain('Close Tab');
  });

  it('opens a saved container through its saved connection unless the container itself is connected', () => {
    const calls: string[] = [];
    useAppStore.setState({
      dockerContainers: [container('aaa', 'c1'), container('bbb')],
      connectSaved: async (id: string) => void calls.push(`saved:${id}`),
      connectDocker: async (id: string) => void calls.push(`docker:${id}`),
    });
    const items = group('Detected in')!.items;
    expect(items.map((i) => i.label)).toEqual(['Quick connect to pg-aaa', 'Quick connect to pg-bbb']);
    items.forEach((i) => i.run());
    expect(calls).toEqual(['saved:c1', 'docker:bbb']);
    useAppStore.setState({ sessions: { 'conn:c1': session('conn:c1', 'postgres', []) } });
    expect(group('Detected in')!.items[0].label).toBe('Open pg-aaa');
  });
});
