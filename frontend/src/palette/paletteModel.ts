import * as EngineService from '@/api/gen/EngineService';
import type { Container } from '@/api/gen/types';
import { dispatchCommand } from '@/app/commands';
import { runUpdateCheck } from '@/app/updateCheck';
import { engineLabel, isFixedWorkspace } from '@/lib/constants';
import { engineFamily, isFileEngine } from '@/lib/engines';
import { errorMessage } from '@/lib/errors';
import { setTheme } from '@/lib/theme';
import type { AppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';

// Tables beyond this many are left out of the palette: cmdk ranks every item on each key.
export const PALETTE_TABLE_LIMIT = 4000;

export type PaletteIcon =
  | 'table'
  | 'view'
  | 'star'
  | 'query'
  | 'action'
  | 'service'
  | 'connection'
  | 'container'
  | 'tab';

export interface PaletteItem {
  id: string;
  label: string;
  value: string;
  keywords?: string[];
  hint?: string;
  keys?: string;
  icon: PaletteIcon;
  status?: string; // a service's status, drawn as its dot
  env?: string; // a connection's environment, drawn as its dot
  run: () => void;
}

export interface PaletteGroup {
  heading: string;
  items: PaletteItem[];
}

interface Action {
  label: string;
  value: string;
  keys?: string;
  run: () => void;
}

function actionItems(s: AppStore): Action[] {
  const key = isFixedWorkspace(s.workspace) ? s.activeSessionKey : s.workspace;
  const sess = key ? s.sessions[key] : undefined;
  const kind = sess?.info.kind;
  const family = engineFamily(kind);
  const sql = !!sess && family === 'sql';
  const sessionWorkspace = !isFixedWorkspace(s.workspace);
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  const out: Action[] = [];
  const add = (when: boolean, label: string, value: string, run: () => void, keys?: string) => {
    if (when) out.push({ label, value, run, keys });
  };

  add(!!sess, family === 'keyvalue' ? 'New Console' : 'New Query', 'new query console tab editor sql', () => s.openQuery(key), '⌘T');
  add(sql, 'New Table…', 'new table create ddl schema', () => dispatchCommand('new-table'));
  add(sql, 'Find in Database…', 'find search database value text everywhere', () => dispatchCommand('find-in-db'), '⇧⌘F');
  add(sql, 'Show ER / Schema Diagram', 'er diagram schema relations entity foreign keys', () => s.openDiagram());
  add(sql && !isFileEngine(kind), 'Manage Users & Permissions', 'users permissions grants roles accounts privileges', () => s.openUsers());
  add(sql, 'Database Objects (Functions, Triggers, Enums…)', 'objects functions procedures triggers enums sequences views', () => s.openObjects());
  add(sql, 'Compare Schemas (Schema Diff)…', 'compare schema diff migration sync', () => s.openDiff());
  add(sql, 'Backup / Dump Database…', 'backup dump export database sql file', () => dispatchCommand('dump-db'));
  add(sql, 'Restore SQL File…', 'restore import sql file load', () => dispatchCommand('restore-db'));
  add(!!sess && !isFileEngine(kind), 'Active Queries / Processes', 'active queries processes sessions kill cancel running', () => s.openProcesses());

  if (tab?.kind === 'table' && tab.sessionKey && tab.table && engineFamily(s.sessions[tab.sessionKey]?.info.kind) !== 'keyvalue') {
    const doc = engineFamily(s.sessions[tab.sessionKey]?.info.kind) === 'document';
    const structure = tab.view === 'structure';
    const other = structure ? (doc ? 'Documents' : 'Data') : doc ? 'Indexes' : 'Structure';
    const { sessionKey, schema = '', table } = tab;
    add(true, `Show ${other} of ${table}`, 'show structure data indexes documents columns switch view', () =>
      s.openTable(sessionKey, schema, table, structure ? 'data' : 'structure'),
    );
    const fav = s.sessions[sessionKey]?.favorites.includes(`${schema}.${table}`) ?? false;
    add(
      true,
      fav ? `Remove ${table} from Favourites` : `Add ${table} to Favourites`,
      'favourite favorite star pin bookmark table',
      () => void s.toggleFavorite(sessionKey, schema, table),
    );
  }

  add(true, 'New Window', 'new window open second monitor detach', () => void EngineService.NewWindow('').catch(() => {}), '⌘N');
  add(sessionWorkspace, 'Open Current Connection in New Window', 'new window open current connection second monitor detach', () =>
    void EngineService.NewWindow(s.workspace).catch(() => {}),
  );
  add(true, 'New Local Service…', 'new local service instance server create postgres mysql mariadb redis mongodb', () => dispatchCommand('new-service'), '⇧⌘L');
  add(true, 'New Connection…', 'new connection add database server create', () => dispatchCommand('new-connection'), '⇧⌘N');
  add(true, 'Import from URL…', 'import connection url string dsn env paste', () => dispatchCommand('import-url'), '⇧⌘U');
  add(true, 'Import from App…', 'import connections from app tableplus tablepro sequel ace migrate file plist json', () => dispatchCommand('import-app'), '⇧⌘I');
  add(true, 'Export Encrypted Connections Backup…', 'export encrypted connections backup save file passwords', () => dispatchCommand('backup-export'));
  add(true, 'Restore Connections Backup…', 'restore import connections backup file encrypted', () => dispatchCommand('backup-import'));
  const split = !!s.splitTabId;
  add(sessionWorkspace, split ? 'Close Split Pane' : 'Split Pane Side-by-Side', 'split pane side by side two tabs compare', () => s.toggleSplit(), '⌘\\');
  add(sessionWorkspace && split, 'Swap Split Panes', 'swap split panes left right', () => s.swapSplitPanes());
  add(true, 'Theme: Light', 'theme light appearance bright', () => setTheme('light'));
  add(true, 'Theme: Dark', 'theme dark appearance night', () => setTheme('dark'));
  add(true, 'Theme: System (Follow the desktop)', 'theme system auto follow appearance desktop', () => setTheme('system'));
  add(true, 'Show Local Services', 'show local services instances servers home', () => s.openServices(), '⌘1');
  add(true, 'Show Connections', 'show connections saved list home', () => s.openConnections(), '⌘2');
  add(sessionWorkspace, 'Show Changes', 'show changes change log history writes revert undo', () => s.openChanges());
  add(true, s.consoleOpen ? 'Hide SQL Console' : 'Show SQL Console', 'sql console log statements toggle', () =>
    s.set(s.consoleOpen ? { consoleOpen: false } : { consoleOpen: true, sqlLogUnreadErrors: 0 }), '⌘J');
  add(true, 'Query History', 'query history past runs recent sql', () => s.set({ historyOpen: true }), '⌘Y');
  add(true, 'Toggle Sidebar', 'toggle sidebar hide show panel', () => s.set({ sidebarOpen: !s.sidebarOpen }), '⌘B');
  add(true, 'Check for Updates…', 'check for updates version github release', () => void runUpdateCheck());
  add(!!tab && tab.id !== 'services' && tab.id !== 'connections', 'Close Tab', 'close tab', () => void s.closeTab(tab!.id), '⌘W');
  return out;
}

function containerItem(s: AppStore, c: Container): PaletteItem {
  const saved = c.savedConnectionId;
  const open = !!s.sessions[`docker:${c.id}`] || (!!saved && !!s.sessions[`conn:${saved}`]);
  return {
    id: `docker:${c.id}`,
    label: `${open ? 'Open' : 'Quick connect to'} ${c.displayName}`,
    value: `docker container ${c.displayName} ${c.containerName} ${c.kind} ${c.image} ${c.port} ${c.database}`,
    hint: `${engineLabel(c.kind) || c.kind} · :${c.port}`,
    icon: 'container',
    run: () => {
      if (saved && !s.sessions[`docker:${c.id}`]) void s.connectSaved(saved);
      else void s.connectDocker(c.id);
    },
  };
}

function tabTitle(t: WorkspaceTab): string {
  switch (t.kind) {
    case 'services':
      return 'Services';
    case 'connections':
      return 'Connections';
    case 'query':
      return t.title || 'Query';
    case 'changes':
      return 'Changes';
    case 'diagram':
      return `ER Diagram (${t.database ?? ''})`;
    case 'users':
      return 'Users & Permissions';
    case 'processes':
      return 'Active Queries';
    case 'objects':
      return `Objects (${t.database ?? ''})`;
    case 'diff':
      return `Schema Diff (${t.database ?? ''})`;
    default:
      return t.table ?? String(t.kind);
  }
}

// Every group the palette shows for the store's state, in order; empty groups are left out.
export function paletteGroups(s: AppStore): PaletteGroup[] {
  const key = s.activeSessionKey;
  const sess = key ? s.sessions[key] : undefined;
  const doc = engineFamily(sess?.info.kind) === 'document';
  const noun = doc ? 'collection' : 'table';
  const groups: PaletteGroup[] = [];

  if (sess && key && engineFamily(sess.info.kind) !== 'keyvalue') {
    const listed = sess.tables.slice(0, PALETTE_TABLE_LIMIT);
    const multiSchema = new Set(listed.map((t) => t.schema)).size > 1;
    const favs = new Set(sess.favorites);
    const title = (t: { schema: string; name: string }) => (multiSchema ? `${t.schema}.${t.name}` : t.name);
    const item = (t: (typeof listed)[number], fav: boolean): PaletteItem => ({
      id: `${fav ? 'fav' : 'table'}:${t.schema}.${t.name}`,
      label: title(t),
      value: fav ? `favourite favorite star ${noun} ${t.schema}.${t.name}` : `${noun} ${t.schema}.${t.name}`,
      keywords: fav ? [t.name, 'favourite', 'favorite', 'star'] : [t.name],
      hint: t.type.toLowerCase(),
      icon: fav ? 'star' : /view/i.test(t.type) ? 'view' : 'table',
      run: () => s.openTable(key, t.schema, t.name),
    });
    const favourites = listed.filter((t) => favs.has(`${t.schema}.${t.name}`));
    const others = listed.filter((t) => !favs.has(`${t.schema}.${t.name}`));
    const where = `${sess.info.name} · ${sess.database}`;
    groups.push({ heading: `Favourites · ${where}`, items: favourites.map((t) => item(t, true)) });
    groups.push({ heading: `${doc ? 'Collections' : 'Tables'} · ${where}`, items: others.map((t) => item(t, false)) });
  }

  if (sess && key) {
    const queries = s.savedQueries.filter((q) => !q.connKey || q.connKey === key);
    groups.push({
      heading: 'Saved Queries',
      items: queries.map((q) => ({
        id: `query:${q.id}`,
        label: q.name,
        value: `saved query snippet ${q.name} ${q.sql}`,
        hint: q.connKey ? q.database || sess.info.name : 'global',
        icon: 'query' as const,
        run: () => s.openQuery(key, q.sql, q.name),
      })),
    });
  }

  groups.push({
    heading: 'Actions',
    items: actionItems(s).map((a, i) => ({ id: `action:${i}:${a.label}`, label: a.label, value: a.value, keys: a.keys, icon: 'action' as const, run: a.run })),
  });

  const services: PaletteItem[] = [];
  for (const inst of s.instances) {
    const running = inst.status === 'running';
    services.push({
      id: `open:${inst.id}`,
      label: `${running ? 'Open' : 'Start & Open'} ${inst.name}`,
      value: `open service ${inst.name} ${inst.engine} ${inst.port}`,
      hint: `${inst.engineLabel} ${inst.version} · :${inst.port}`,
      icon: 'service',
      status: inst.status,
      run: () => void s.openInstance(inst.id),
    });
  }
  for (const inst of s.instances) {
    const running = inst.status === 'running';
    services.push({
      id: `toggle:${inst.id}`,
      label: `${running ? 'Stop' : 'Start'} ${inst.name}`,
      value: `${running ? 'stop' : 'start'} service ${inst.name} ${inst.engine}`,
      icon: 'service',
      status: inst.status,
      run: () => void (running ? s.stopInstance(inst.id) : s.startInstance(inst.id)),
    });
  }
  for (const inst of s.instances) {
    services.push({
      id: `laravel:${inst.id}`,
      label: `Copy Laravel .env — ${inst.name}`,
      value: `copy laravel env settings ${inst.name} ${inst.engine}`,
      icon: 'service',
      status: inst.status,
      run: () =>
        void EngineService.CopyLaravelEnv(inst.id).then(
          () => s.toast('success', 'Copied Laravel .env block', inst.name),
          (err) => s.toast('error', 'Copy failed', errorMessage(err)),
        ),
    });
  }
  groups.push({ heading: 'Local Services', items: services });

  groups.push({
    heading: 'Connections',
    items: s.connections.map((c) => ({
      id: `conn:${c.id}`,
      label: `Connect to ${c.name}`,
      value: `connect ${c.name} ${c.kind} ${c.env} ${c.host}`,
      hint: isFileEngine(c.kind) ? (c.filePath ? c.filePath.split('/').pop() : 'in-memory') : c.host,
      icon: 'connection' as const,
      env: c.env,
      run: () => void s.connectSaved(c.id),
    })),
  });

  groups.push({ heading: `Detected in ${s.dockerRuntime || 'Docker'}`, items: s.dockerContainers.map((c) => containerItem(s, c)) });

  if (s.tabs.length > 1) {
    groups.push({
      heading: 'Open Tabs',
      items: s.tabs.map((t) => {
        const name = t.sessionKey ? s.sessions[t.sessionKey]?.info.name : undefined;
        const withDb = ['table', 'query', 'diagram', 'objects', 'diff'].includes(t.kind);
        const hint = withDb && name ? [name, t.database].filter(Boolean).join(' · ') : name;
        const label = tabTitle(t);
        return { id: `tab:${t.id}`, label, value: `tab ${t.id}${label}${hint ?? ''}`, hint, icon: 'tab' as const, run: () => s.activateTab(t.id) };
      }),
    });
  }
  return groups.filter((g) => g.items.length > 0);
}
