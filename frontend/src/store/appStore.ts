import { create } from 'zustand';
import * as ClientService from '@/api/gen/ClientService';
import * as ConnectionService from '@/api/gen/ConnectionService';
import * as EngineService from '@/api/gen/EngineService';
import type { InstanceView, SessionInfo, SQLLogEntry } from '@/api/gen/types';
import {
  connectionsTab,
  engineLabel,
  isFixedWorkspace,
  isSecondaryWindow,
  RAIL_ORDER_KEY,
  secondaryWorkspace,
  servicesTab,
  WORKSPACE_STATE_KEY,
} from '@/lib/constants';
import { engineFamily, isFileEngine } from '@/lib/engines';
import { errorMessage, isDuckdbMissing, isHostKeyUnknown, parseHostKeyMismatch, passwordProblem } from '@/lib/errors';
import { newTabId } from '@/lib/ids';
import { readStorage, writeStorage } from '@/lib/storage';
import { readRailOrder, splitWorkspaceKey, workspaceOfTab } from '@/lib/workspace';
import { restoreWorkspace } from './persist';
import type {
  AppState,
  ConfirmOptions,
  Pane,
  SessionEntry,
  TabCommands,
  ToastKind,
  WorkspaceTab,
} from './types';

export interface AppActions {
  set: (partial: Partial<AppState>) => void;
  toast: (kind: ToastKind, title: string, detail?: string) => void;
  dismissToast: (id: number) => void;
  confirm: (options: ConfirmOptions) => Promise<boolean>;

  boot: () => Promise<void>;
  refreshEngines: () => Promise<void>;
  refreshInstances: () => Promise<void>;
  refreshConnections: () => Promise<void>;
  refreshFolders: () => Promise<void>;
  refreshDocker: () => Promise<void>;
  refreshSavedQueries: () => Promise<void>;

  upsertInstance: (view: InstanceView) => void;
  startInstance: (id: string) => Promise<InstanceView | null>;
  stopInstance: (id: string) => Promise<void>;
  restartInstance: (id: string) => Promise<void>;
  installDuckDB: () => Promise<boolean>;

  registerSession: (info: SessionInfo) => void;
  patchSession: (key: string, fields: Partial<SessionEntry>) => void;
  openInstance: (id: string, openTab?: boolean) => Promise<void>;
  connectSaved: (id: string, openTab?: boolean) => Promise<void>;
  connectDocker: (containerId: string, openTab?: boolean) => Promise<void>;
  saveDockerConnection: (containerId: string) => Promise<void>;
  disconnect: (key: string, force?: boolean) => Promise<void>;
  dropSession: (key: string) => void;
  setDatabase: (key: string, database: string) => void;
  loadTables: (key: string) => Promise<void>;
  toggleFavorite: (key: string, schema: string, table: string) => Promise<void>;
  loadCompletion: (key: string) => Promise<void>;
  appendSqlLog: (entry: SQLLogEntry) => void;
  clearSqlLogs: () => void;
  bumpChanges: (key: string) => void;

  switchWorkspace: (key: string) => void;
  setRailOrder: (keys: string[]) => void;
  forgetWorkspace: (key: string) => void;
  openServices: (instanceId?: string) => void;
  openConnections: () => void;

  openTable: (key: string, schema: string, table: string, view?: 'data' | 'structure', where?: string) => void;
  // database: the tab's own database instead of the session's current one.
  openQuery: (key?: string | null, sql?: string, title?: string, database?: string) => void;
  openChanges: (key?: string) => void;
  openDiagram: (key?: string) => void;
  openUsers: (key?: string) => void;
  openProcesses: (key?: string) => void;
  openObjects: (key?: string, filter?: string) => void;
  openDiff: (key?: string) => void;
  updateTab: (id: string, fields: Partial<WorkspaceTab>) => void;
  activateTab: (id: string) => void;
  cycleTab: (dir: 1 | -1) => void;
  closeTab: (id: string) => Promise<void>;
  closeTabs: (ids: string[]) => Promise<void>;
  toggleSplit: (tabId?: string) => void;
  closeSplit: () => void;
  swapSplitPanes: () => void;
  focusPane: (pane: Pane) => void;
  registerCommands: (tabId: string, commands: TabCommands) => void;
  unregisterCommands: (tabId: string) => void;
}

export type AppStore = AppState & AppActions;

export const MAX_TOASTS = 4;
export const MAX_SQL_LOGS = 500;

const plural = (n: number) => (n === 1 ? '' : 's');
const list = <T,>(v: T[] | null | undefined): T[] => v ?? [];

export function initialState(): AppState {
  return {
    booted: false,
    restoring: null,
    engines: [],
    instances: [],
    connections: [],
    folders: [],
    dockerAvailable: false,
    dockerRuntime: '',
    dockerContainers: [],
    dockerLoading: false,
    savedQueries: [],
    changesVersion: {},
    sessions: {},
    activeSessionKey: null,
    connecting: {},
    busyInstances: {},
    railOrder: readRailOrder(),
    tabs: [servicesTab],
    activeTabId: 'services',
    splitTabId: null,
    focusedPane: 'primary',
    commands: {},
    workspace: 'home',
    lastTab: {},
    selectedInstanceId: null,
    logs: {},
    downloads: {},
    sidebarOpen: true,
    paletteOpen: false,
    historyOpen: false,
    consoleOpen: false,
    sqlLogs: [],
    sqlLogUnreadErrors: 0,
    modal: null,
    confirmState: null,
    hostKeyPrompt: null,
    passwordPrompt: null,
    toasts: [],
  };
}

// A split is shown only in a session workspace, with a split tab of that workspace
// that is not the active tab.
export function splitShown(s: Pick<AppState, 'workspace' | 'tabs' | 'splitTabId' | 'activeTabId'>): boolean {
  if (!s.splitTabId || isFixedWorkspace(s.workspace) || s.splitTabId === s.activeTabId) return false;
  const tab = s.tabs.find((t) => t.id === s.splitTabId);
  return !!tab && workspaceOfTab(tab) === s.workspace;
}

export function tabsOf(tabs: WorkspaceTab[], workspace: string): WorkspaceTab[] {
  return tabs.filter((t) => workspaceOfTab(t) === workspace);
}

let toastCounter = 0;

export const useAppStore = create<AppStore>()((set, get) => {
  const toast = (kind: ToastKind, title: string, detail?: string) => get().toast(kind, title, detail);
  const fail = (title: string, err: unknown) => toast('error', title, errorMessage(err));
  // An instance shows as busy while one of its start, stop or restart calls runs.
  const setBusy = (id: string, busy: boolean) =>
    set((s) => {
      const { [id]: _, ...rest } = s.busyInstances;
      return { busyInstances: busy ? { ...rest, [id]: true } : rest };
    });
  // Stop and restart: the returned view replaces the stored one; a failure is a toast.
  const instanceAction = async (id: string, call: (id: string) => Promise<InstanceView>, failTitle: string) => {
    setBusy(id, true);
    try {
      get().upsertInstance(await call(id));
    } catch (err) {
      fail(failTitle, err);
    } finally {
      setBusy(id, false);
    }
  };

  // Tab and workspace operations shared by the actions.
  const showTab = (id: string, ws: string) => {
    set((s) => {
      const lastTab = { ...s.lastTab };
      const changing = ws !== s.workspace;
      if (changing && s.activeTabId) {
        const prev = s.tabs.find((t) => t.id === s.activeTabId);
        if (prev && workspaceOfTab(prev) === s.workspace) lastTab[s.workspace] = s.activeTabId;
      }
      const closeSplit = changing || isFixedWorkspace(ws) || s.splitTabId === id;
      return {
        activeTabId: id,
        workspace: ws,
        lastTab,
        splitTabId: closeSplit ? null : s.splitTabId,
        focusedPane: 'primary' as Pane,
        activeSessionKey: isFixedWorkspace(ws) ? s.activeSessionKey : ws,
      };
    });
  };

  const focusWorkspace = (key: string) => {
    const s = get();
    if (s.workspace === key && s.tabs.some((t) => t.id === s.activeTabId)) return;
    const own = tabsOf(s.tabs, key);
    const remembered = s.lastTab[key];
    const tab = own.find((t) => t.id === remembered) ?? own[own.length - 1];
    showTab(tab ? tab.id : '', key);
  };

  const insertTab = (tab: WorkspaceTab) => {
    const ws = workspaceOfTab(tab);
    set((s) => {
      const at = s.tabs.findIndex((t) => t.id === s.activeTabId);
      const tabs = [...s.tabs];
      if (at >= 0 && s.workspace === ws && workspaceOfTab(tabs[at]) === ws) tabs.splice(at + 1, 0, tab);
      else tabs.push(tab);
      return { tabs };
    });
    showTab(tab.id, ws);
  };

  const enterWorkspace = (key: string) => {
    const s = get();
    const own = tabsOf(s.tabs, key);
    const tab = own.find((t) => t.id === s.lastTab[key]) ?? own.find((t) => t.kind === 'query');
    if (tab) get().activateTab(tab.id);
    else get().openQuery(key);
  };

  // The key that tool tabs open for: the active session on a fixed workspace.
  const targetKey = (key?: string | null): string | null => {
    if (key) return key;
    const s = get();
    return isFixedWorkspace(s.workspace) ? s.activeSessionKey : s.workspace;
  };

  const queryTitle = (key: string, kind: string) => {
    const n = get().tabs.filter((t) => t.kind === 'query' && t.sessionKey === key).length + 1;
    return `${kind === 'redis' ? 'Console' : 'Query'} ${n}`;
  };

  const showOrInsert = (match: (t: WorkspaceTab) => boolean, make: () => WorkspaceTab, patch?: Partial<WorkspaceTab>) => {
    const existing = get().tabs.find(match);
    if (existing) {
      if (patch) get().updateTab(existing.id, patch);
      showTab(existing.id, workspaceOfTab(existing));
    } else {
      insertTab(make());
    }
  };

  const pendingOf = (id: string) => {
    try {
      return get().commands[id]?.pendingChanges?.() ?? 0;
    } catch {
      return 0;
    }
  };

  return {
    ...initialState(),

    set: (partial) => set(partial),

    toast: (kind, title, detail) =>
      set((s) => ({ toasts: [...s.toasts.slice(-(MAX_TOASTS - 1)), { id: ++toastCounter, kind, title, detail }] })),

    dismissToast: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),

    confirm: (options) =>
      new Promise<boolean>((resolve) => {
        // A confirmation replaced by another one counts as declined.
        get().confirmState?.resolve(false);
        let settled = false;
        const settle = (ok: boolean) => {
          if (settled) return;
          settled = true;
          if (get().confirmState?.resolve === settle) set({ confirmState: null });
          resolve(ok);
        };
        set({ confirmState: { ...options, resolve: settle } });
      }),

    boot: async () => {
      const a = get();
      await Promise.all([
        a.refreshInstances(),
        a.refreshConnections(),
        a.refreshFolders(),
        a.refreshEngines(),
        a.refreshSavedQueries(),
      ]);
      void get().refreshDocker();
      const s = get();
      const firstInstance = s.instances[0]?.id ?? null;

      if (isSecondaryWindow()) {
        set({ booted: true, selectedInstanceId: firstInstance });
        const param = secondaryWorkspace();
        const [kind, id] = splitWorkspaceKey(param);
        if (kind === 'conn' && s.connections.some((c) => c.id === id)) await get().connectSaved(id, true);
        else if (kind === 'instance' && s.instances.some((i) => i.id === id)) await get().openInstance(id, true);
        else if (kind === 'docker' && id) await get().connectDocker(id, true);
        else get().openConnections();
        return;
      }

      const saved = restoreWorkspace(readStorage(WORKSPACE_STATE_KEY), s.instances, s.connections);
      if (!saved) {
        set({ booted: true, selectedInstanceId: firstInstance });
        return;
      }
      const ws = saved.workspace;
      const [kind, id] = splitWorkspaceKey(ws);
      const reconnect =
        kind === 'conn'
          ? s.connections.some((c) => c.id === id)
          : kind === 'instance' && s.instances.some((i) => i.id === id && i.status === 'running');
      // Saving waits for the reconnect: until then the window shows Local Services, and
      // writing that would forget the saved workspace.
      set({
        booted: true,
        restoring: reconnect ? ws : null,
        selectedInstanceId: firstInstance,
        sidebarOpen: saved.sidebarOpen,
        tabs: saved.tabs,
        lastTab: saved.lastTab,
      });
      const resume = () => {
        const now = get();
        if (!now.sessions[ws] || now.workspace !== 'home') return;
        const tab = now.tabs.find((t) => t.id === saved.activeTabId);
        if (tab && workspaceOfTab(tab) === ws) get().activateTab(tab.id);
        else focusWorkspace(ws);
      };
      if (reconnect) {
        try {
          if (kind === 'conn') await get().connectSaved(id, false);
          else await get().openInstance(id, false);
          resume();
        } finally {
          set({ restoring: null });
        }
      } else if (ws === 'connections') get().openConnections();
      else if (ws === 'home' && saved.saved === 'home') get().openServices();
      else if (s.connections.length > 0 && s.instances.length === 0) {
        get().openConnections();
      }
    },

    refreshEngines: async () => {
      try {
        set({ engines: list(await EngineService.ListEngines()) });
      } catch (err) {
        fail('Could not discover engines', err);
      }
    },

    refreshInstances: async () => {
      try {
        set({ instances: list(await EngineService.ListInstances()) });
      } catch (err) {
        fail('Could not load services', err);
      }
    },

    refreshConnections: async () => {
      try {
        set({ connections: list(await ConnectionService.ListConnections()) });
      } catch (err) {
        fail('Could not load connections', err);
        return;
      }
      if (get().dockerAvailable) void get().refreshDocker();
    },

    refreshFolders: async () => {
      try {
        set({ folders: list(await ConnectionService.ListFolders()) });
      } catch {
        /* folders are optional decoration */
      }
    },

    refreshDocker: async () => {
      if (get().dockerLoading) return;
      set({ dockerLoading: true });
      try {
        const r = await ConnectionService.ListDockerContainers();
        set({
          dockerAvailable: !!r?.available,
          dockerRuntime: r?.runtime ?? '',
          dockerContainers: list(r?.containers),
        });
      } catch {
        set({ dockerAvailable: false, dockerRuntime: '', dockerContainers: [] });
      } finally {
        set({ dockerLoading: false });
      }
    },

    refreshSavedQueries: async () => {
      try {
        set({ savedQueries: list(await ClientService.ListSavedQueries('')) });
      } catch {
        /* the palette simply lists none */
      }
    },

    upsertInstance: (view) => {
      set((s) => {
        const at = s.instances.findIndex((i) => i.id === view.id);
        const instances = [...s.instances];
        if (at >= 0) instances[at] = view;
        else instances.push(view);
        return { instances };
      });
      if (view.status !== 'running' && get().sessions[`instance:${view.id}`]) get().dropSession(`instance:${view.id}`);
    },

    startInstance: async (id) => {
      setBusy(id, true);
      try {
        const view = await EngineService.StartInstance(id);
        get().upsertInstance(view);
        return view;
      } catch (err) {
        fail('Failed to start service', err);
        void get().refreshInstances();
        return null;
      } finally {
        setBusy(id, false);
      }
    },

    stopInstance: (id) => instanceAction(id, EngineService.StopInstance, 'Failed to stop service'),

    restartInstance: (id) => instanceAction(id, EngineService.RestartInstance, 'Failed to restart service'),

    installDuckDB: async () => {
      const ok = await get().confirm({
        title: 'Download DuckDB?',
        message:
          "DuckDB connections run the official DuckDB command-line tool (v2.0.1, about 19 MB). Brume downloads it once from DuckDB's GitHub releases, checks its checksum and keeps it in Application Support.",
        confirmLabel: 'Download',
      });
      if (!ok) return false;
      toast('info', 'Downloading DuckDB…', 'This takes a few seconds.');
      try {
        await EngineService.DownloadDuckDB();
        toast('success', 'DuckDB is ready');
        return true;
      } catch (err) {
        fail("Couldn't download DuckDB", err);
        return false;
      }
    },

    registerSession: (info) => {
      const entry: SessionEntry = {
        info,
        database: info.database,
        databases: list(info.databases),
        tables: [],
        favorites: [],
        tablesLoading: true,
      };
      set((s) => ({ sessions: { ...s.sessions, [info.key]: entry }, activeSessionKey: info.key }));
      void get().loadTables(info.key);
    },

    patchSession: (key, fields) =>
      set((s) => {
        const cur = s.sessions[key];
        if (!cur) return {};
        return { sessions: { ...s.sessions, [key]: { ...cur, ...fields } } };
      }),

    openInstance: async (id, openTab = true) => {
      const key = `instance:${id}`;
      if (get().sessions[key]) {
        if (openTab) enterWorkspace(key);
        else focusWorkspace(key);
        return;
      }
      if (get().connecting[key]) return;
      set((s) => ({ connecting: { ...s.connecting, [key]: true } }));
      try {
        const inst = get().instances.find((i) => i.id === id);
        if (inst && inst.status !== 'running') {
          if (!(await get().startInstance(id))) return;
        }
        const info = await ClientService.Connect('instance', id);
        get().registerSession(info);
        if (openTab) enterWorkspace(info.key);
      } catch (err) {
        fail('Could not connect', err);
      } finally {
        set((s) => {
          const { [key]: _, ...rest } = s.connecting;
          return { connecting: rest };
        });
      }
    },

    connectSaved: async (id, openTab = true) => {
      const attempt = async (retried: boolean): Promise<void> => {
        const key = `conn:${id}`;
        if (get().sessions[key]) {
          if (openTab) enterWorkspace(key);
          else focusWorkspace(key);
          return;
        }
        if (get().connecting[key]) return;
        set((s) => ({ connecting: { ...s.connecting, [key]: true } }));
        let installed = false;
        try {
          const info = await ClientService.Connect('saved', id);
          get().registerSession(info);
          if (openTab) enterWorkspace(info.key);
        } catch (err) {
          const mismatch = parseHostKeyMismatch(err);
          const pw = passwordProblem(err);
          if (isDuckdbMissing(err)) {
            installed = await get().installDuckDB();
          } else if (mismatch) {
            set({ hostKeyPrompt: { mismatch, unknown: isHostKeyUnknown(err), onRetry: () => void get().connectSaved(id, openTab) } });
          } else if (pw) {
            set({ passwordPrompt: { connectionId: id, missing: pw.missing, error: pw.message, openTab } });
          } else {
            fail('Could not connect', err);
          }
        } finally {
          set((s) => {
            const { [key]: _, ...rest } = s.connecting;
            return { connecting: rest };
          });
        }
        // One more try after installing DuckDB, never a loop.
        if (installed && !retried) await attempt(true);
      };
      await attempt(false);
    },

    connectDocker: async (containerId, openTab = true) => {
      const key = `docker:${containerId}`;
      if (get().sessions[key]) {
        if (openTab) enterWorkspace(key);
        else focusWorkspace(key);
        return;
      }
      if (get().connecting[key]) return;
      set((s) => ({ connecting: { ...s.connecting, [key]: true } }));
      try {
        const info = await ClientService.Connect('docker', containerId);
        get().registerSession(info);
        if (openTab) enterWorkspace(info.key);
      } catch (err) {
        if (passwordProblem(err)) {
          try {
            const draft = await ConnectionService.DockerConnectionDraft(containerId);
            set({ modal: { type: 'connection', draft } });
            toast('info', 'Password required', "Enter the container's password to save and connect.");
          } catch (err2) {
            fail('Could not connect to container', err2);
          }
        } else {
          fail('Could not connect to container', err);
        }
      } finally {
        set((s) => {
          const { [key]: _, ...rest } = s.connecting;
          return { connecting: rest };
        });
      }
    },

    saveDockerConnection: async (containerId) => {
      try {
        const draft = await ConnectionService.DockerConnectionDraft(containerId);
        set({ modal: { type: 'connection', draft } });
      } catch (err) {
        fail('Could not read container settings', err);
      }
    },

    disconnect: async (key, force = false) => {
      if (!force) {
        const counts = tabsOf(get().tabs, key)
          .map((t) => pendingOf(t.id))
          .filter((n) => n > 0);
        const n = counts.reduce((a, b) => a + b, 0);
        if (n > 0) {
          const message =
            counts.length === 1
              ? `1 open tab has ${n} uncommitted change${plural(n)}. Disconnecting will discard them.`
              : `${counts.length} open tabs have ${n} uncommitted changes in total. Disconnecting will discard them.`;
          const ok = await get().confirm({
            title: 'Disconnect with pending changes?',
            message,
            confirmLabel: 'Discard & Disconnect',
            tone: 'danger',
          });
          if (!ok) return;
        }
      }
      ClientService.Disconnect(key).catch(() => {});
      get().dropSession(key);
      const wasCurrent = get().workspace === key;
      set((s) => {
        const split = s.tabs.find((t) => t.id === s.splitTabId);
        const { [key]: _, ...lastTab } = s.lastTab;
        const m = s.modal;
        const modalOfSession =
          m && (m.type === 'new-table' || m.type === 'find-in-db' || m.type === 'dump-restore') && m.sessionKey === key;
        return {
          tabs: s.tabs.filter((t) => workspaceOfTab(t) !== key),
          lastTab,
          splitTabId: split && workspaceOfTab(split) === key ? null : s.splitTabId,
          focusedPane: split && workspaceOfTab(split) === key ? 'primary' : s.focusedPane,
          modal: modalOfSession ? null : s.modal,
        };
      });
      if (!wasCurrent) return;
      const next = Object.keys(get().sessions)[0];
      if (next) focusWorkspace(next);
      else if (key.startsWith('conn:') || key.startsWith('docker:')) get().openConnections();
      else get().openServices();
    },

    dropSession: (key) =>
      set((s) => {
        if (!s.sessions[key]) return {};
        const { [key]: _, ...sessions } = s.sessions;
        const activeSessionKey = s.activeSessionKey === key ? (Object.keys(sessions)[0] ?? null) : s.activeSessionKey;
        return { sessions, activeSessionKey };
      }),

    setDatabase: (key, database) => {
      if (!get().sessions[key]) return;
      get().patchSession(key, { database, tables: [], favorites: [], completion: undefined });
      void get().loadTables(key);
    },

    loadTables: async (key) => {
      const sess = get().sessions[key];
      if (!sess) return;
      const database = sess.database;
      get().patchSession(key, { tablesLoading: true, tablesError: undefined });
      // A reply for a database the user has left is dropped.
      const current = () => get().sessions[key]?.database === database;
      try {
        const [tables, favorites] = await Promise.all([
          ClientService.ListTables(key, database),
          ClientService.ListFavorites(key, database).then(
            (f) => list(f).map((x) => `${x.schema}.${x.table}`),
            () => [] as string[],
          ),
        ]);
        if (!current()) return;
        get().patchSession(key, { tables: list(tables), favorites, tablesLoading: false });
        void get().loadCompletion(key);
      } catch (err) {
        if (!current()) return;
        get().patchSession(key, { tablesLoading: false, tablesError: errorMessage(err) });
      }
    },

    toggleFavorite: async (key, schema, table) => {
      const sess = get().sessions[key];
      if (!sess) return;
      const fav = `${schema}.${table}`;
      const previous = sess.favorites;
      const database = sess.database;
      get().patchSession(key, {
        favorites: previous.includes(fav) ? previous.filter((f) => f !== fav) : [...previous, fav],
      });
      try {
        const now = await ClientService.ToggleFavorite(key, database, schema, table);
        const cur = get().sessions[key];
        if (!cur || cur.database !== database) return;
        const without = cur.favorites.filter((f) => f !== fav);
        get().patchSession(key, { favorites: now ? [...without, fav] : without });
      } catch (err) {
        const cur = get().sessions[key];
        if (cur && cur.database === database) get().patchSession(key, { favorites: previous });
        fail('Could not update favourite', err);
      }
    },

    loadCompletion: async (key) => {
      const sess = get().sessions[key];
      if (!sess || engineFamily(sess.info.kind) !== 'sql') return;
      const database = sess.database;
      try {
        const completion = await ClientService.GetCompletion(key, database);
        const empty = !completion || (!completion.defaultSchema && Object.keys(completion.schemas ?? {}).length === 0);
        if (!empty && get().sessions[key]?.database === database) get().patchSession(key, { completion });
      } catch {
        /* the editor completes keywords only */
      }
    },

    appendSqlLog: (entry) =>
      set((s) => {
        if (s.sqlLogs.some((e) => e.id === entry.id)) return {};
        const logs = [...s.sqlLogs];
        let at = logs.length;
        while (at > 0 && logs[at - 1].id > entry.id) at--;
        logs.splice(at, 0, entry);
        return {
          sqlLogs: logs.length > MAX_SQL_LOGS ? logs.slice(logs.length - MAX_SQL_LOGS) : logs,
          sqlLogUnreadErrors: !s.consoleOpen && entry.error ? s.sqlLogUnreadErrors + 1 : s.sqlLogUnreadErrors,
        };
      }),

    clearSqlLogs: () => {
      set({ sqlLogs: [], sqlLogUnreadErrors: 0 });
      ClientService.ClearSQLLogs().catch(() => {});
    },

    bumpChanges: (key) => set((s) => ({ changesVersion: { ...s.changesVersion, [key]: (s.changesVersion[key] ?? 0) + 1 } })),

    switchWorkspace: (key) => {
      if (key === 'home') return get().openServices();
      if (key === 'connections') return get().openConnections();
      focusWorkspace(key);
      const s = get();
      const hasTab = s.tabs.some((t) => workspaceOfTab(t) === key);
      if (s.sessions[key]) {
        if (!hasTab) enterWorkspace(key);
        return;
      }
      const [kind, id] = splitWorkspaceKey(key);
      if (kind === 'instance') void get().openInstance(id, !hasTab);
      else if (kind === 'docker') void get().connectDocker(id, !hasTab);
      else void get().connectSaved(id, !hasTab);
    },

    setRailOrder: (keys) => {
      set({ railOrder: keys });
      writeStorage(RAIL_ORDER_KEY, JSON.stringify(keys));
    },

    forgetWorkspace: (key) => {
      const wasCurrent = get().workspace === key;
      set((s) => {
        const { [key]: _, ...lastTab } = s.lastTab;
        const split = s.tabs.find((t) => t.id === s.splitTabId);
        return {
          tabs: s.tabs.filter((t) => workspaceOfTab(t) !== key),
          lastTab,
          splitTabId: split && workspaceOfTab(split) === key ? null : s.splitTabId,
        };
      });
      if (wasCurrent) {
        if (key.startsWith('conn:')) get().openConnections();
        else get().openServices();
      }
    },

    openServices: (instanceId) => {
      set((s) => ({
        tabs: s.tabs.some((t) => t.id === servicesTab.id) ? s.tabs : [servicesTab, ...s.tabs],
        selectedInstanceId: instanceId ?? s.selectedInstanceId,
      }));
      showTab(servicesTab.id, 'home');
    },

    openConnections: () => {
      set((s) => ({ tabs: s.tabs.some((t) => t.id === connectionsTab.id) ? s.tabs : [...s.tabs, connectionsTab] }));
      showTab(connectionsTab.id, 'connections');
      void get().refreshDocker();
    },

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
        toast('info', 'Connect to a database first', 'Pick a local service or saved connection in the sidebar.');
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
      const k = targetKey(key);
      const sess = k ? get().sessions[k] : undefined;
      if (!k || !sess) return toast('info', 'Connect to a SQL database first');
      if (engineFamily(sess.info.kind) !== 'sql') return toast('info', 'ER diagrams are available for SQL databases');
      showOrInsert(
        (t) => t.kind === 'diagram' && t.sessionKey === k && t.database === sess.database,
        () => ({ id: newTabId(), kind: 'diagram', sessionKey: k, database: sess.database }),
      );
    },

    openUsers: (key) => {
      const k = targetKey(key);
      const sess = k ? get().sessions[k] : undefined;
      if (!k || !sess) return toast('info', 'Connect to a database first');
      if (!['postgres', 'mysql', 'mariadb'].includes(sess.info.kind)) {
        return toast('info', 'Users & Permissions are available for PostgreSQL, MySQL, and MariaDB');
      }
      showOrInsert(
        (t) => t.kind === 'users' && t.sessionKey === k,
        () => ({ id: newTabId(), kind: 'users', sessionKey: k, database: sess.database }),
      );
    },

    openProcesses: (key) => {
      const k = targetKey(key);
      const sess = k ? get().sessions[k] : undefined;
      if (!k || !sess) return toast('info', 'Connect to a database first');
      if (isFileEngine(sess.info.kind)) {
        return toast('info', `Not available for ${engineLabel(sess.info.kind)}`, 'File databases have no server process list.');
      }
      showOrInsert(
        (t) => t.kind === 'processes' && t.sessionKey === k,
        () => ({ id: newTabId(), kind: 'processes', sessionKey: k }),
      );
    },

    openObjects: (key, filter) => {
      const k = targetKey(key);
      const sess = k ? get().sessions[k] : undefined;
      if (!k || !sess) return toast('info', 'Connect to a SQL database first');
      if (engineFamily(sess.info.kind) !== 'sql') return toast('info', 'Database Objects are available for SQL databases');
      const withFilter: Partial<WorkspaceTab> | undefined =
        filter !== undefined ? { initialFilter: filter, filterNonce: Date.now() } : undefined;
      showOrInsert(
        (t) => t.kind === 'objects' && t.sessionKey === k && t.database === sess.database,
        () => ({ id: newTabId(), kind: 'objects', sessionKey: k, database: sess.database, ...withFilter }),
        withFilter,
      );
    },

    openDiff: (key) => {
      const k = targetKey(key);
      const sess = k ? get().sessions[k] : undefined;
      if (!k || !sess) return toast('info', 'Connect to a SQL database first');
      if (engineFamily(sess.info.kind) !== 'sql') return toast('info', 'Schema Diff is available for SQL databases');
      showOrInsert(
        (t) => t.kind === 'diff' && t.sessionKey === k,
        () => ({ id: newTabId(), kind: 'diff', sessionKey: k, database: sess.database }),
      );
    },

    updateTab: (id, fields) => set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...fields } : t)) })),

    activateTab: (id) => {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab) return;
      const ws = workspaceOfTab(tab);
      if (ws === s.workspace && splitShown(s)) {
        if (id === s.splitTabId) return set({ focusedPane: 'secondary' });
        if (id === s.activeTabId) return set({ focusedPane: 'primary' });
        if (s.focusedPane === 'secondary') return set({ splitTabId: id });
      }
      showTab(id, ws);
    },

    cycleTab: (dir) => {
      const s = get();
      const own = tabsOf(s.tabs, s.workspace);
      if (own.length < 2) return;
      const currentId = splitShown(s) && s.focusedPane === 'secondary' ? s.splitTabId : s.activeTabId;
      const at = own.findIndex((t) => t.id === currentId);
      const next = own[(((at < 0 ? 0 : at) + dir) % own.length + own.length) % own.length];
      get().activateTab(next.id);
    },

    closeTab: async (id) => {
      if (id === servicesTab.id || id === connectionsTab.id) return;
      const tab = get().tabs.find((t) => t.id === id);
      if (!tab) return;
      const n = pendingOf(id);
      if (n > 0) {
        const ok = await get().confirm({
          title: 'Discard pending changes?',
          message: `This tab has ${n} uncommitted change${plural(n)}.`,
          confirmLabel: 'Discard',
          tone: 'danger',
        });
        if (!ok) return;
      }
      set((s) => {
        const ws = workspaceOfTab(tab);
        const ownBefore = tabsOf(s.tabs, ws);
        const position = ownBefore.findIndex((t) => t.id === id);
        if (position < 0) return {};
        const tabs = s.tabs.filter((t) => t.id !== id);
        const lastTab = Object.fromEntries(Object.entries(s.lastTab).filter(([, v]) => v !== id));
        const shown = splitShown(s) && ws === s.workspace;
        if (s.splitTabId === id) return { tabs, lastTab, splitTabId: null, focusedPane: 'primary' as Pane };
        if (s.activeTabId !== id) return { tabs, lastTab };
        if (shown) {
          return { tabs, lastTab, activeTabId: s.splitTabId!, splitTabId: null, focusedPane: 'primary' as Pane };
        }
        const own = tabsOf(tabs, ws);
        const next = own[position] ?? own[own.length - 1];
        if (!next) return { tabs, lastTab, activeTabId: '' };
        return { tabs, lastTab: { ...lastTab, [ws]: next.id }, activeTabId: next.id };
      });
    },

    closeTabs: async (ids) => {
      const s0 = get();
      const closing = ids.filter(
        (id) => id !== servicesTab.id && id !== connectionsTab.id && s0.tabs.some((t) => t.id === id),
      );
      if (closing.length === 0) return;
      const counts = closing.map(pendingOf).filter((n) => n > 0);
      const n = counts.reduce((a, b) => a + b, 0);
      if (n > 0) {
        const message =
          counts.length === 1
            ? `1 tab has ${n} uncommitted change${plural(n)}.`
            : `${counts.length} tabs have ${n} uncommitted changes in total.`;
        const ok = await get().confirm({
          title: 'Discard pending changes?',
          message,
          confirmLabel: 'Discard & Close',
          tone: 'danger',
        });
        if (!ok) return;
      }
      set((s) => {
        const gone = new Set(closing);
        const tabs = s.tabs.filter((t) => !gone.has(t.id));
        const lastTab = Object.fromEntries(Object.entries(s.lastTab).filter(([, v]) => !gone.has(v)));
        let activeTabId = s.activeTabId;
        let splitTabId = s.splitTabId && gone.has(s.splitTabId) ? null : s.splitTabId;
        if (gone.has(s.activeTabId)) {
          const active = s.tabs.find((t) => t.id === s.activeTabId)!;
          const own = tabsOf(tabs, workspaceOfTab(active));
          activeTabId = own.length ? own[own.length - 1].id : '';
          if (activeTabId) lastTab[workspaceOfTab(active)] = activeTabId;
        }
        if (splitTabId === activeTabId) splitTabId = null;
        return { tabs, lastTab, activeTabId, splitTabId, focusedPane: splitTabId ? s.focusedPane : ('primary' as Pane) };
      });
    },

    toggleSplit: (tabId) => {
      const s = get();
      const ws = s.workspace;
      if (isFixedWorkspace(ws)) {
        toast('info', 'Open a connection workspace to use Split Pane');
        return;
      }
      const own = tabsOf(s.tabs, ws);
      const shown = splitShown(s);
      const newQueryAsSplit = () => {
        const sess = s.sessions[ws];
        const tab: WorkspaceTab = {
          id: newTabId(),
          kind: 'query',
          sessionKey: ws,
          database: sess?.database ?? '',
          title: queryTitle(ws, sess?.info.kind ?? ''),
          sql: '',
        };
        if (!own.some((t) => t.id === s.activeTabId)) {
          // Nothing to split against: the new tab becomes the active one.
          set((st) => ({ tabs: [...st.tabs, tab] }));
          showTab(tab.id, ws);
          return;
        }
        set((st) => ({ tabs: [...st.tabs, tab], splitTabId: tab.id, focusedPane: 'secondary' }));
      };
      if (tabId !== undefined) {
        if (!own.some((t) => t.id === tabId)) return;
        if (shown && tabId === s.splitTabId) return get().closeSplit();
        if (tabId === s.activeTabId) {
          const other = own.find((t) => t.id !== tabId);
          if (other) set({ activeTabId: other.id, splitTabId: tabId, focusedPane: 'secondary' });
          else newQueryAsSplit();
          return;
        }
        set({ splitTabId: tabId, focusedPane: 'secondary' });
        return;
      }
      if (shown) return get().closeSplit();
      const others = own.filter((t) => t.id !== s.activeTabId);
      const pick = others[others.length - 1];
      if (!pick) newQueryAsSplit();
      else if (own.some((t) => t.id === s.activeTabId)) set({ splitTabId: pick.id, focusedPane: 'secondary' });
      else showTab(pick.id, ws);
    },

    closeSplit: () => set({ splitTabId: null, focusedPane: 'primary' }),

    swapSplitPanes: () =>
      set((s) => {
        if (!splitShown(s)) return {};
        return {
          activeTabId: s.splitTabId!,
          splitTabId: s.activeTabId,
          focusedPane: s.focusedPane === 'primary' ? 'secondary' : 'primary',
        };
      }),

    focusPane: (pane) =>
      set((s) => ({ focusedPane: pane === 'secondary' && !splitShown(s) ? 'primary' : pane })),

    registerCommands: (tabId, commands) => set((s) => ({ commands: { ...s.commands, [tabId]: commands } })),

    unregisterCommands: (tabId) =>
      set((s) => {
        if (!(tabId in s.commands)) return {};
        const { [tabId]: _, ...commands } = s.commands;
        return { commands };
      }),
  };
});
