import { engineLabel, isFixedWorkspace } from '@/lib/constants';
import { engineFamily, isFileEngine } from '@/lib/engines';
import { newTabId } from '@/lib/ids';
import { workspaceOfTab } from '@/lib/workspace';
import { navigation } from './navigation';
import type { Slice } from './slice';
import type { AppActions, WorkspaceTab } from './types';

// Opening tabs: a table, a query, and the tool tabs of a session (one of each kind per
// session or database, shown again when asked again).
type OpenTabActions = Pick<
  AppActions,
  'openTable' | 'openQuery' | 'openChanges' | 'openDiagram' | 'openUsers' | 'openProcesses' | 'openObjects' | 'openDiff'
>;

// Why a tool is not offered for an engine: a toast's title and detail.
type Refusal = [title: string, detail?: string] | null;

export const openTabSlice: Slice<OpenTabActions> = (set, get) => {
  const { showTab, insertTab, queryTitle } = navigation(set, get);
  const toast = (title: string, detail?: string) => get().toast('info', title, detail);

  // The key that tool tabs open for: the active session on a fixed workspace.
  const targetKey = (key?: string | null): string | null => {
    if (key) return key;
    const s = get();
    return isFixedWorkspace(s.workspace) ? s.activeSessionKey : s.workspace;
  };

  // The session a tool tab opens for, or null once the user has been told why there is none.
  const toolTarget = (key: string | undefined, connectFirst: string, refusal: (kind: string) => Refusal) => {
    const k = targetKey(key);
    const sess = k ? get().sessions[k] : undefined;
    if (!k || !sess) {
      toast(connectFirst);
      return null;
    }
    const refused = refusal(sess.info.kind);
    if (refused) {
      toast(...refused);
      return null;
    }
    return { k, sess };
  };
  const sqlOnly =
    (message: string) =>
    (kind: string): Refusal =>
      engineFamily(kind) !== 'sql' ? [message] : null;

  const showOrInsert = (match: (t: WorkspaceTab) => boolean, make: () => WorkspaceTab, patch?: Partial<WorkspaceTab>) => {
    const existing = get().tabs.find(match);
    if (existing) {
      if (patch) get().updateTab(existing.id, patch);
      showTab(existing.id, workspaceOfTab(existing));
    } else {
      insertTab(make());
    }
  };

  return {
    openTable: (key, schema, table, view = 'data', where) => {
      const sess = get().sessions[key];
      if (!sess) return;
      const existing = get().tabs.find(
        (t) =>
          t.kind === 'table' && t.sessionKey === key && t.database === sess.database && t.schema === schema && t.table === table,
      );
      if (existing) {
        const patch: Partial<WorkspaceTab> = { view };
        if (where !== undefined) {
          patch.initialWhere = where;
          patch.filterNonce = (existing.filterNonce ?? 0) + 1;
        }
        get().updateTab(existing.id, patch);
        showTab(existing.id, key);
        return;
      }
      const tab: WorkspaceTab = { id: newTabId(), kind: 'table', sessionKey: key, database: sess.database, schema, table, view };
      if (where !== undefined) {
        tab.initialWhere = where;
        tab.filterNonce = 1;
      }
      insertTab(tab);
    },

    openQuery: (key, sql = '', title, database) => {
      const k = key ?? get().activeSessionKey;
      const sess = k ? get().sessions[k] : undefined;
      if (!k || !sess) {
        toast('Connect to a database first', 'Pick a local service or saved connection in the sidebar.');
        return;
      }
      insertTab({
        id: newTabId(),
        kind: 'query',
        sessionKey: k,
        database: database || sess.database,
        title: title?.trim() || queryTitle(k, sess.info.kind),
        sql,
      });
    },

    openChanges: (key) => {
      const k = targetKey(key);
      if (!k) return;
      showOrInsert(
        (t) => t.kind === 'changes' && t.sessionKey === k,
        () => ({ id: newTabId(), kind: 'changes', sessionKey: k }),
      );
    },

    openDiagram: (key) => {
      const target = toolTarget(key, 'Connect to a SQL database first', sqlOnly('ER diagrams are available for SQL databases'));
      if (!target) return;
      const { k, sess } = target;
      showOrInsert(
        (t) => t.kind === 'diagram' && t.sessionKey === k && t.database === sess.database,
        () => ({ id: newTabId(), kind: 'diagram', sessionKey: k, database: sess.database }),
      );
    },

    openUsers: (key) => {
      const target = toolTarget(key, 'Connect to a database first', (kind) =>
        ['postgres', 'mysql', 'mariadb'].includes(kind) ? null : ['Users & Permissions are available for PostgreSQL, MySQL, and MariaDB'],
      );
      if (!target) return;
      const { k, sess } = target;
      showOrInsert(
        (t) => t.kind === 'users' && t.sessionKey === k,
        () => ({ id: newTabId(), kind: 'users', sessionKey: k, database: sess.database }),
      );
    },

    openProcesses: (key) => {
      const target = toolTarget(key, 'Connect to a database first', (kind) =>
        isFileEngine(kind) ? [`Not available for ${engineLabel(kind)}`, 'File databases have no server process list.'] : null,
      );
      if (!target) return;
      const { k } = target;
      showOrInsert(
        (t) => t.kind === 'processes' && t.sessionKey === k,
        () => ({ id: newTabId(), kind: 'processes', sessionKey: k }),
      );
    },

    openObjects: (key, filter) => {
      const target = toolTarget(key, 'Connect to a SQL database first', sqlOnly('Database Objects are available for SQL databases'));
      if (!target) return;
      const { k, sess } = target;
      const withFilter: Partial<WorkspaceTab> | undefined =
        filter !== undefined ? { initialFilter: filter, filterNonce: Date.now() } : undefined;
      showOrInsert(
        (t) => t.kind === 'objects' && t.sessionKey === k && t.database === sess.database,
        () => ({ id: newTabId(), kind: 'objects', sessionKey: k, database: sess.database, ...withFilter }),
        withFilter,
      );
    },

    openDiff: (key) => {
      const target = toolTarget(key, 'Connect to a SQL database first', sqlOnly('Schema Diff is available for SQL databases'));
      if (!target) return;
      const { k, sess } = target;
      showOrInsert(
        (t) => t.kind === 'diff' && t.sessionKey === k,
        () => ({ id: newTabId(), kind: 'diff', sessionKey: k, database: sess.database }),
      );
    },
  };
};
