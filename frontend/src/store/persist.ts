import type { Connection, InstanceView } from '@/api/gen/types';
import { connectionsTab, isFixedWorkspace, servicesTab } from '@/lib/constants';
import type { WorkspaceTab } from './types';

// The main window's saved workspace and tabs ("brume.workspaceState.v1").

export const MAX_SAVED_TABS = 50;
export const MAX_SAVED_SQL = 150_000;

export interface SavedWorkspace {
  workspace: string;
  activeTabId: string;
  sidebarOpen: boolean;
  tabs: WorkspaceTab[];
  lastTab: Record<string, string>;
}

function saveableTab(tab: WorkspaceTab): WorkspaceTab {
  if (tab.kind === 'query' && typeof tab.sql === 'string' && tab.sql.length > MAX_SAVED_SQL) {
    return { ...tab, sql: tab.sql.slice(0, MAX_SAVED_SQL) };
  }
  if (tab.kind === 'table' && ('initialWhere' in tab || 'filterNonce' in tab)) {
    const { initialWhere: _w, filterNonce: _n, ...rest } = tab;
    return rest as WorkspaceTab;
  }
  return tab;
}

export function serializeWorkspace(state: SavedWorkspace): string {
  const saved: SavedWorkspace = {
    workspace: state.workspace,
    activeTabId: state.activeTabId,
    sidebarOpen: state.sidebarOpen,
    tabs: state.tabs.slice(0, MAX_SAVED_TABS).map(saveableTab),
    lastTab: state.lastTab,
  };
  return JSON.stringify(saved);
}

const needsDatabase = new Set(['objects', 'diff', 'diagram', 'users']);

function keepTab(raw: Record<string, unknown>, validKeys: Set<string>): WorkspaceTab | null {
  const kind = raw.kind;
  if (typeof kind !== 'string' || kind === 'services') return null;
  if (kind === 'connections') return connectionsTab;
  if (typeof raw.sessionKey !== 'string' || !validKeys.has(raw.sessionKey)) return null;
  switch (kind) {
    case 'table':
      if (typeof raw.table !== 'string') return null;
      break;
    case 'query':
      if (typeof raw.sql !== 'string') return null;
      break;
    case 'changes':
    case 'processes':
      break;
    default:
      if (!needsDatabase.has(kind) || typeof raw.database !== 'string') return null;
  }
  const tab = { ...raw } as WorkspaceTab;
  // A hand-edited or older entry may exceed what saving writes.
  if (kind === 'query' && (tab.sql as string).length > MAX_SAVED_SQL) tab.sql = (tab.sql as string).slice(0, MAX_SAVED_SQL);
  return tab;
}

export interface RestoredWorkspace extends SavedWorkspace {
  // The workspace as saved, before unknown keys fell back to "home".
  saved: string;
}

export function restoreWorkspace(
  raw: string | null,
  instances: Pick<InstanceView, 'id'>[],
  connections: Pick<Connection, 'id'>[],
): RestoredWorkspace | null {
  if (!raw) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object' || !Array.isArray((parsed as { tabs?: unknown }).tabs)) return null;
  const saved = parsed as Record<string, unknown> & { tabs: unknown[] };
  const validKeys = new Set<string>([
    ...instances.map((i) => `instance:${i.id}`),
    ...connections.map((c) => `conn:${c.id}`),
  ]);

  const tabs: WorkspaceTab[] = [servicesTab];
  const seen = new Set<string>([servicesTab.id]);
  for (const t of saved.tabs.slice(0, MAX_SAVED_TABS)) {
    if (!t || typeof t !== 'object' || Array.isArray(t)) continue;
    const rec = t as Record<string, unknown>;
    if (typeof rec.id !== 'string' || seen.has(rec.id)) continue;
    const kept = keepTab(rec, validKeys);
    if (!kept || seen.has(kept.id)) continue;
    seen.add(rec.id);
    seen.add(kept.id);
    tabs.push(kept);
  }
  const kept = new Set(tabs.map((t) => t.id));

  const lastTab: Record<string, string> = {};
  const rawLast = saved.lastTab;
  if (rawLast && typeof rawLast === 'object' && !Array.isArray(rawLast)) {
    for (const [k, v] of Object.entries(rawLast as Record<string, unknown>)) {
      if (typeof v === 'string' && kept.has(v)) lastTab[k] = v;
    }
  }

  const ws = saved.workspace;
  const workspace = typeof ws === 'string' && (isFixedWorkspace(ws) || validKeys.has(ws)) ? ws : 'home';
  const active = saved.activeTabId;
  return {
    workspace,
    activeTabId: typeof active === 'string' && kept.has(active) ? active : 'services',
    sidebarOpen: saved.sidebarOpen !== false,
    tabs,
    lastTab,
    saved: typeof ws === 'string' ? ws : '',
  };
}
