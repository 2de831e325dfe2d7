import type { ObjectDiff, SchemaDiff, TableDiff } from '@/api/gen/types';
import { engineFamily } from '@/lib/engines';
import type { SessionEntry } from '@/store/types';

export type DiffFilter = 'changed' | 'added' | 'modified' | 'removed' | 'all';
export type DiffSelection = { kind: 'table' | 'object'; key: string } | null;

export interface StatusStyle {
  label: string;
  glyph: string;
  tone: string;
  tint: string;
}

export const diffStatusStyles: Record<string, StatusStyle> = {
  added: { label: 'Added', glyph: '+', tone: 'text-emerald-400 light:text-emerald-600', tint: 'bg-emerald-500/10' },
  modified: { label: 'Modified', glyph: '~', tone: 'text-amber-400 light:text-amber-600', tint: 'bg-amber-500/10' },
  removed: { label: 'Removed', glyph: '\u2212', tone: 'text-rose-400 light:text-rose-600', tint: 'bg-rose-500/10' },
  unchanged: { label: 'Same', glyph: '=', tone: 'text-fg-subtle', tint: 'bg-[var(--surface-chip)]' },
};

export function statusStyle(status: string): StatusStyle {
  return diffStatusStyles[status] ?? diffStatusStyles.unchanged;
}

export const filterOptions: { value: DiffFilter; label: string }[] = [
  { value: 'changed', label: 'Changed' },
  { value: 'added', label: 'Added' },
  { value: 'modified', label: 'Modified' },
  { value: 'removed', label: 'Removed' },
  { value: 'all', label: 'All' },
];

export function passes(filter: DiffFilter, status: string): boolean {
  if (filter === 'all') return true;
  if (filter === 'changed') return status !== 'unchanged';
  return status === filter;
}

export function filterEntries<T extends { status: string }>(list: T[], filter: DiffFilter): T[] {
  return list.filter((e) => passes(filter, e.status));
}

export function differenceCount(d: SchemaDiff): number {
  const s = d.summary;
  return s.tablesAdded + s.tablesModified + s.tablesRemoved + s.objectsAdded + s.objectsModified + s.objectsRemoved;
}

export function differenceText(count: number): string {
  return count === 0 ? 'Schemas match' : `${count} difference${count === 1 ? '' : 's'}`;
}

// The session list the pickers offer: open SQL sessions in the store's order.
export function sqlSessions(sessions: Record<string, SessionEntry>): SessionEntry[] {
  return Object.values(sessions).filter((s) => engineFamily(s.info.kind) === 'sql');
}

export interface Side {
  key: string;
  database: string;
}

// The first target: another open SQL session on its database; else the tab's own session
// on its first other database.
export function initialTarget(sessions: SessionEntry[], key: string, database: string): Side {
  const other = sessions.find((s) => s.info.key !== key);
  if (other) return { key: other.info.key, database: other.database };
  const own = sessions.find((s) => s.info.key === key);
  return { key, database: own?.databases.find((d) => d !== database) ?? database };
}

// A chosen database the session no longer lists gives way to its current or first one.
export function validDatabase(session: SessionEntry | undefined, database: string): string {
  if (!session || session.databases.length === 0 || session.databases.includes(database)) return database;
  return session.database || session.databases[0];
}

export function canCompare(source: Side, target: Side): boolean {
  return !!source.key && !!target.key && !(source.key === target.key && source.database === target.database);
}

export function firstSelection(d: SchemaDiff): DiffSelection {
  if (d.tables.length > 0) {
    const t = d.tables.find((e) => e.status !== 'unchanged') ?? d.tables[0];
    return { kind: 'table', key: t.key };
  }
  if (d.objects.length > 0) {
    const o = d.objects.find((e) => e.status !== 'unchanged') ?? d.objects[0];
    return { kind: 'object', key: o.key };
  }
  return null;
}

export function selected(d: SchemaDiff | null, sel: DiffSelection): { table?: TableDiff; object?: ObjectDiff } {
  if (!d || !sel) return {};
  if (sel.kind === 'table') return { table: d.tables.find((t) => t.key === sel.key) };
  return { object: d.objects.find((o) => o.key === sel.key) };
}

export function migrationText(entry: { migrationSql: string[] | null }): string {
  return (entry.migrationSql ?? []).join('\n');
}

export function editorDialect(targetSession: SessionEntry | undefined, d: SchemaDiff | null): string {
  return targetSession?.info.kind || d?.targetKind || 'postgres';
}

export interface Totals {
  added: number;
  modified: number;
  removed: number;
  unchanged: number;
}

export function totals(d: SchemaDiff): Totals {
  const s = d.summary;
  return {
    added: s.tablesAdded + s.objectsAdded,
    modified: s.tablesModified + s.objectsModified,
    removed: s.tablesRemoved + s.objectsRemoved,
    unchanged: s.tablesUnchanged + s.objectsUnchanged,
  };
}
