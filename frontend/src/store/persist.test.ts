import { describe, expect, it } from 'vitest';
import { MAX_SAVED_SQL, restoreWorkspace, serializeWorkspace } from './persist';
import type { WorkspaceTab } from './types';

const instances = [{ id: 'i1' }];
const connections = [{ id: 'c1' }, { id: 'c2' }];

function saved(tabs: unknown[], extra: Record<string, unknown> = {}) {
  return JSON.stringify({ workspace: 'conn:c1', activeTabId: 'q1', sidebarOpen: true, tabs, lastTab: {}, ...extra });
}

const query = (id: string, key = 'conn:c1', sql = 'select 1') => ({ id, kind: 'query', sessionKey: key, database: 'db', title: id, sql });

describe('saving the workspace', () => {
  it('keeps the first 50 tabs, cuts long SQL and drops transient filter fields', () => {
    const tabs: WorkspaceTab[] = [{ id: 'services', kind: 'services' }];
    for (let i = 0; i < 59; i++) tabs.push(query(`q${i}`));
    tabs[1] = { ...tabs[1], sql: 'x'.repeat(200_000) };
    tabs[2] = { id: 't', kind: 'table', sessionKey: 'conn:c1', database: 'db', schema: 's', table: 't', view: 'data', initialWhere: 'id=1', filterNonce: 3 };
    const out = JSON.parse(serializeWorkspace({ workspace: 'conn:c1', activeTabId: 'q0', sidebarOpen: false, tabs, lastTab: { 'conn:c1': 'q0' } }));
    expect(out.tabs).toHaveLength(50);
    expect(out.tabs[1].sql).toHaveLength(MAX_SAVED_SQL);
    expect(out.tabs[2]).toEqual({ id: 't', kind: 'table', sessionKey: 'conn:c1', database: 'db', schema: 's', table: 't', view: 'data' });
    expect(out.sidebarOpen).toBe(false);
    expect(tabs[1].sql).toHaveLength(200_000);
  });
});

describe('restoring the workspace', () => {
  it.each([null, '', 'not json', '{"tabs":3}', '[]', '{"workspace":"home"}'])('%j gives nothing', (raw) => {
    expect(restoreWorkspace(raw, instances, connections)).toBeNull();
  });

  it('restores at most 50 saved tabs and 150,000 characters of SQL', () => {
    const tabs = Array.from({ length: 60 }, (_, i) => query(`q${i}`));
    tabs[0] = query('q0', 'conn:c1', 'y'.repeat(200_000));
    const r = restoreWorkspace(saved(tabs), instances, connections)!;
    expect(r.tabs).toHaveLength(51); // the services tab and the first 50 saved
    expect(r.tabs[0]).toEqual({ id: 'services', kind: 'services' });
    expect(r.tabs[1].sql).toHaveLength(150_000);
    expect(r.tabs[50].id).toBe('q49');
  });

  it('keeps only valid tabs of known workspaces', () => {
    const r = restoreWorkspace(
      saved(
        [
          { id: 'services', kind: 'services' },
          { id: 'connections', kind: 'connections', extra: 1 },
          query('q1'),
          query('q1'),
          query('gone', 'conn:deleted'),
          query('dock', 'docker:abc'),
          query('inst', 'instance:i1'),
          { id: 't1', kind: 'table', sessionKey: 'conn:c2', table: 'orders', database: 'db' },
          { id: 't2', kind: 'table', sessionKey: 'conn:c2' },
          { id: 'q3', kind: 'query', sessionKey: 'conn:c1' },
          { id: 'ch', kind: 'changes', sessionKey: 'conn:c1' },
          { id: 'pr', kind: 'processes', sessionKey: 'instance:i1' },
          { id: 'ob', kind: 'objects', sessionKey: 'conn:c1', database: 'db' },
          { id: 'ob2', kind: 'objects', sessionKey: 'conn:c1' },
          { id: 'xx', kind: 'mystery', sessionKey: 'conn:c1', database: 'db' },
          { kind: 'query', sessionKey: 'conn:c1', sql: '' },
          'junk',
          null,
        ],
        { lastTab: { 'conn:c1': 'q1', 'conn:c2': 't2', 'docker:abc': 'dock', x: 5 } },
      ),
      instances,
      connections,
    )!;
    expect(r.tabs.map((t) => t.id)).toEqual(['services', 'connections', 'q1', 'inst', 't1', 'ch', 'pr', 'ob']);
    expect(r.tabs[1]).toEqual({ id: 'connections', kind: 'connections' });
    expect(r.lastTab).toEqual({ 'conn:c1': 'q1' });
    expect(r.workspace).toBe('conn:c1');
    expect(r.activeTabId).toBe('q1');
  });

  it.each([
    ['conn:c1', 'q1', true, 'conn:c1', 'q1'],
    ['docker:abc', 'q1', true, 'home', 'q1'],
    ['conn:deleted', 'gone', true, 'home', 'services'],
    ['connections', 'q1', false, 'connections', 'q1'],
    [42, 7, 'no', 'home', 'services'],
  ])('workspace %j, active %j', (workspace, activeTabId, sidebarOpen, wantWs, wantActive) => {
    const r = restoreWorkspace(saved([query('q1')], { workspace, activeTabId, sidebarOpen }), instances, connections)!;
    expect(r.workspace).toBe(wantWs);
    expect(r.activeTabId).toBe(wantActive);
    expect(r.sidebarOpen).toBe(sidebarOpen !== false);
  });
});
