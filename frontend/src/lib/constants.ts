import type { WorkspaceTab } from '@/store/types';

export const EVENTS = {
  engineDownload: 'engine:download',
  engineLogs: 'engine:logs',
  engineStatus: 'engine:status',
  menuAction: 'menu:action',
  pageAsk: 'page:ask',
  pageAskEnd: 'page:ask-end',
  sqlLog: 'sql:log',
  trayOpenInstance: 'tray:open-instance',
} as const;

export const servicesTab: WorkspaceTab = { id: 'services', kind: 'services' };
export const connectionsTab: WorkspaceTab = { id: 'connections', kind: 'connections' };

export const HOME = 'home';
export const CONNECTIONS = 'connections';

export function isFixedWorkspace(key: string): boolean {
  return key === HOME || key === CONNECTIONS;
}

export const THEME_KEY = 'brume.theme.v1';
export const RAIL_ORDER_KEY = 'brume.railOrder.v1';
export const GRID_DENSITY_KEY = 'brume.gridDensity';
export const WORKSPACE_STATE_KEY = 'brume.workspaceState.v1';
export const SIDEBAR_WIDTH_KEY = 'brume.sidebarWidth';

function queryParam(name: string): string {
  try {
    return new URLSearchParams(window.location.search).get(name) ?? '';
  } catch {
    return '';
  }
}

export function isSecondaryWindow(): boolean {
  return queryParam('window') === 'secondary';
}

export function secondaryWorkspace(): string {
  return queryParam('workspace');
}

export const engineLabels: Record<string, string> = {
  postgres: 'PostgreSQL',
  mysql: 'MySQL',
  mariadb: 'MariaDB',
  sqlite: 'SQLite',
  duckdb: 'DuckDB',
  mongodb: 'MongoDB',
  redis: 'Redis',
};

export function engineLabel(kind: string): string {
  return engineLabels[kind] ?? kind;
}
