import {
  Activity,
  Braces,
  Cable,
  GitCompare,
  History,
  Network,
  Server,
  SquareTerminal,
  Table2,
  Users,
} from 'lucide-react';
import type { WorkspaceTab } from '@/store/types';

// Table names that tabs show for tables of more than one schema: those tabs show the schema.
export function collidingTableNames(tabs: readonly WorkspaceTab[]): Set<string> {
  const schemas = new Map<string, Set<string>>();
  for (const t of tabs) {
    if (t.kind !== 'table' || !t.table) continue;
    schemas.set(t.table, (schemas.get(t.table) ?? new Set()).add(t.schema ?? ''));
  }
  return new Set([...schemas].filter(([, s]) => s.size > 1).map(([name]) => name));
}

export function tabLabel(tab: WorkspaceTab, withSchema = false): string {
  if (withSchema && tab.kind === 'table' && tab.schema) return `${tab.schema}.${tab.table ?? ''}`;
  switch (tab.kind) {
    case 'services':
      return 'Services';
    case 'connections':
      return 'Connections';
    case 'query':
      return tab.title || 'Query';
    case 'changes':
      return 'Changes';
    case 'diagram':
      return 'ER Diagram';
    case 'users':
      return 'Users';
    case 'processes':
      return 'Queries';
    case 'objects':
      return 'Objects';
    case 'diff':
      return 'Schema Diff';
    default:
      return tab.table ?? String(tab.kind);
  }
}

// The label of a pane header in a split.
export function paneLabel(tab: WorkspaceTab): string {
  if (tab.kind === 'processes') return 'Active Queries';
  return tabLabel(tab);
}

export function tabTooltip(tab: WorkspaceTab, sessionName: string | undefined): string | undefined {
  const who = sessionName ?? 'disconnected';
  const db = tab.database ?? '';
  switch (tab.kind) {
    case 'table':
      return [who, db, (tab.schema ? `${tab.schema}.` : '') + (tab.table ?? '')].join(' · ');
    case 'query':
    case 'diagram':
      return [who, db].join(' · ');
    case 'changes':
      return `${who} · Changes`;
    case 'users':
      return `${who} · Users & Permissions`;
    case 'processes':
      return `${who} · Active Queries`;
    case 'objects':
      return [who, db, 'Database Objects'].join(' · ');
    case 'diff':
      return [who, db, 'Schema Diff'].join(' · ');
    default:
      return undefined;
  }
}

export function TabIcon({ kind, className }: { kind: string; className?: string }) {
  const Icon =
    {
      services: Server,
      connections: Cable,
      table: Table2,
      query: SquareTerminal,
      changes: History,
      diagram: Network,
      users: Users,
      processes: Activity,
      objects: Braces,
      diff: GitCompare,
    }[kind] ?? Table2;
  return <Icon aria-hidden className={className} />;
}

// Kinds whose chips show their database when a workspace spans several.
export const databaseKinds = new Set(['table', 'query', 'diagram', 'objects', 'diff']);
