import { describe, expect, it } from 'vitest';
import type { Connection } from '@/api/gen/types';
import { overDefaults } from './connectionUrl';
import { buildSections, describeConnectionTarget, folderNames, reorderedFolders, selectAll, selectableOrder, toggleSelection, visibleConnections } from './homeModel';

const c = (id: string, groupName = '', fields: Partial<Connection> = {}) => overDefaults({ id, name: id, groupName, ...fields });
const conns = [c('a', 'Work'), c('b'), c('c', 'Orphan'), c('d', 'Work'), c('e', '', { host: 'db.prod.example' })];
const folders = [{ name: 'Work', sortOrder: 1, createdAt: 1 }, { name: 'Empty', sortOrder: 2, createdAt: 1 }];
const none = () => false;

describe('sections', () => {
  it('a group without a folder record comes after the folders, then Ungrouped', () => {
    const names = folderNames(folders, conns);
    expect(names).toEqual(['Work', 'Empty', 'Orphan']);
    const sections = buildSections({ kind: 'all' }, '', names, visibleConnections(conns, { kind: 'all' }, '', none), false);
    expect(sections.map((s) => [s.id, s.items.map((x) => x.id)])).toEqual([
      ['folder:Work', ['a', 'd']],
      ['folder:Empty', []],
      ['folder:Orphan', ['c']],
      ['ungrouped', ['b', 'e']],
    ]);
  });

  it.each([
    ['a filter in the all view gives one unlabelled flat section', { kind: 'all' as const }, 'PROD', [['__flat', '', ['e']]]],
    ['the ungrouped view', { kind: 'ungrouped' as const }, '', [['__flat', '', ['b', 'e']]]],
    ['a folder view', { kind: 'folder' as const, name: 'Work' }, '', [['__flat', '', ['a', 'd']]]],
    ['a filter matching nothing', { kind: 'all' as const }, 'zzz', []],
  ])('%s', (_name, view, filter, want) => {
    const visible = visibleConnections(conns, view, filter, none);
    const got = buildSections(view, filter, folderNames(folders, conns), visible, false).map((s) => [s.id, s.label, s.items.map((x) => x.id)]);
    expect(got).toEqual(want);
  });

  it('the flat section is labelled only beside containers in the unfiltered all view', () => {
    expect(buildSections({ kind: 'all' }, '', [], [c('x')], true)[0].label).toBe('Saved Connections');
    expect(buildSections({ kind: 'active' }, '', [], [c('x')], true)[0].label).toBe('');
  });

  it('the active view keeps connections with an open session', () => {
    expect(visibleConnections(conns, { kind: 'active' }, '', (k) => k === 'conn:d').map((x) => x.id)).toEqual(['d']);
  });
});

describe('selection', () => {
  const sections = buildSections({ kind: 'all' }, '', ['Work', 'Orphan'], conns, false);
  it('shift-click selects the range in display order, skipping collapsed sections', () => {
    const order = selectableOrder(sections, new Set(['folder:Orphan']));
    expect(order).toEqual(['a', 'd', 'b', 'e']);
    let sel = toggleSelection({ selected: new Set(), anchor: null }, 'd', false, order);
    sel = toggleSelection(sel, 'e', true, order);
    expect([...sel.selected].sort()).toEqual(['b', 'd', 'e']);
    expect(sel.anchor).toBe('e');
    sel = toggleSelection(sel, 'b', false, order);
    expect([...sel.selected].sort()).toEqual(['d', 'e']);
  });
  it('select all adds, and removes when everything is selected', () => {
    expect([...selectAll(new Set(['z']), ['a', 'b'])].sort()).toEqual(['a', 'b', 'z']);
    expect([...selectAll(new Set(['a', 'b', 'z']), ['a', 'b'])]).toEqual(['z']);
  });
});

describe('folder order and targets', () => {
  it.each([
    ['C', 'A', true, ['C', 'A', 'B']],
    ['A', 'C', false, ['B', 'C', 'A']],
    ['A', 'A', true, ['A', 'B', 'C']],
  ])('%s onto %s (before %s)', (dragged, target, before, want) => {
    expect(reorderedFolders(['A', 'B', 'C'], dragged, target, before)).toEqual(want);
  });

  it.each([
    [{ kind: 'sqlite', filePath: '' }, 'SQLite file'],
    [{ kind: 'duckdb', filePath: '/d.duckdb' }, '/d.duckdb'],
    [{ kind: 'duckdb', filePath: '' }, 'In-memory DuckDB'],
    [{ kind: 'postgres', host: 'h', port: 5432, user: 'u', database: 'd' }, 'u@h:5432/d'],
    [{ kind: 'postgres', host: '', port: 0, user: 'u', database: 'd' }, 'u/d'],
    [{ kind: 'redis', host: '', port: 0, user: '', database: 'd' }, 'd'],
    [{ kind: 'postgres', host: '', port: 0, user: '', database: '' }, 'No host configured'],
    [{ kind: 'mysql', host: 'h', port: 0, ssh: { enabled: true, host: 'b', user: 'ops', port: 22, auth: 'key', password: '', keyPath: '', passphrase: '' } }, 'h · via ops@b'],
  ])('target of %j is %s', (fields, text) => expect(describeConnectionTarget(overDefaults(fields as Partial<Connection>))).toBe(text));
});
