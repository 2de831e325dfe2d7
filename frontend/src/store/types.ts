import type {
  Completion,
  Connection,
  ConnectionFolder,
  Container,
  DownloadProgress,
  EngineInfo,
  InstanceView,
  LogLine,
  SavedQuery,
  SessionInfo,
  SQLLogEntry,
  SSHHostKeyMismatch,
  TableInfo,
} from '@/api/gen/types';

export type TabKind =
  | 'services'
  | 'connections'
  | 'table'
  | 'query'
  | 'changes'
  | 'processes'
  | 'diagram'
  | 'users'
  | 'diff'
  | 'objects';

// One tab; screens may keep fields of their own on it (saved with it).
export interface WorkspaceTab {
  id: string;
  kind: TabKind | string;
  sessionKey?: string;
  database?: string;
  schema?: string;
  table?: string;
  view?: 'data' | 'structure';
  initialWhere?: string;
  filterNonce?: number;
  title?: string;
  sql?: string;
  initialFilter?: string;
  [field: string]: unknown;
}

export interface TabCommands {
  commit?: () => void;
  run?: () => void;
  runAll?: () => void;
  refresh?: () => void;
  cancel?: () => void;
  pendingChanges?: () => number;
  insertSql?: (text: string) => void;
}

export interface SessionEntry {
  info: SessionInfo;
  database: string;
  databases: string[];
  tables: TableInfo[];
  favorites: string[];
  tablesLoading: boolean;
  tablesError?: string;
  completion?: Completion;
}

export type ToastKind = 'info' | 'success' | 'error';
export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  detail?: string;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel?: string;
  tone?: 'danger' | 'default';
  sql?: string;
  dialect?: string;
  env?: string;
  // A locked connection where no password prompt can be shown: confirming takes its name typed.
  typedName?: string;
}

export interface ConfirmState extends ConfirmOptions {
  resolve: (ok: boolean, typed?: string) => void;
}

export type Modal =
  | { type: 'connection'; id?: string; draft?: Partial<Connection> }
  | { type: 'import-url' }
  | { type: 'import-app' }
  | { type: 'backup-connections'; mode: 'export' | 'import'; connectionIds?: string[] }
  | { type: 'new-service' }
  | { type: 'new-table'; sessionKey: string; database: string; dialect: string }
  | { type: 'find-in-db'; sessionKey: string; database: string }
  | { type: 'dump-restore'; sessionKey: string; database: string; mode: 'dump' | 'restore'; initialTables?: string[] };

export interface HostKeyPrompt {
  mismatch: SSHHostKeyMismatch;
  onRetry: () => void;
  // No file knows the host yet: the key is offered for trust, not as a replacement.
  unknown?: boolean;
}

export interface PasswordPrompt {
  connectionId: string;
  missing: boolean;
  error: string;
  openTab: boolean;
}

export type Pane = 'primary' | 'secondary';

export interface AppState {
  booted: boolean;
  // The saved workspace that boot is reconnecting, while it does.
  restoring: string | null;
  engines: EngineInfo[];
  instances: InstanceView[];
  connections: Connection[];
  folders: ConnectionFolder[];
  dockerAvailable: boolean;
  dockerRuntime: string;
  dockerContainers: Container[];
  dockerLoading: boolean;
  savedQueries: SavedQuery[];
  changesVersion: Record<string, number>;
  // Writes applied per table, collection or key of a session (tableVersionKey).
  tableVersion: Record<string, number>;
  sessions: Record<string, SessionEntry>;
  activeSessionKey: string | null;
  connecting: Record<string, boolean>;
  busyInstances: Record<string, boolean>;
  railOrder: string[];
  tabs: WorkspaceTab[];
  activeTabId: string;
  splitTabId: string | null;
  focusedPane: Pane;
  commands: Record<string, TabCommands>;
  workspace: string;
  lastTab: Record<string, string>;
  selectedInstanceId: string | null;
  logs: Record<string, LogLine[]>;
  downloads: Record<string, DownloadProgress>;
  sidebarOpen: boolean;
  paletteOpen: boolean;
  historyOpen: boolean;
  consoleOpen: boolean;
  sqlLogs: SQLLogEntry[];
  sqlLogUnreadErrors: number;
  modal: Modal | null;
  confirmState: ConfirmState | null;
  hostKeyPrompt: HostKeyPrompt | null;
  passwordPrompt: PasswordPrompt | null;
  toasts: Toast[];
}

// What the store does; each slice of store/ implements its share.
export interface AppActions {
  set: (partial: Partial<AppState>) => void;
  toast: (kind: ToastKind, title: string, detail?: string) => void;
  dismissToast: (id: number) => void;
  confirm: (options: ConfirmOptions) => Promise<boolean>;
  // Like confirm; the text typed into the name field (empty without one), or null when declined.
  confirmTyped: (options: ConfirmOptions) => Promise<string | null>;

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
  refreshSession: (key: string) => Promise<void>;
  toggleFavorite: (key: string, schema: string, table: string) => Promise<void>;
  loadCompletion: (key: string) => Promise<void>;
  appendSqlLog: (entry: SQLLogEntry) => void;
  clearSqlLogs: () => void;
  // A write was recorded; tables: what it changed, whose open tabs reload.
  bumpChanges: (key: string, tables?: readonly string[]) => void;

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
