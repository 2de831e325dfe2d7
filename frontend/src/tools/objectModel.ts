import type { DBObject } from '@/api/gen/types';

export interface KindDisplay {
  label: string;
  plural: string;
  tone: string;
}

export const objectKinds: Record<string, KindDisplay> = {
  function: { label: 'Function', plural: 'Functions', tone: 'text-sky-400 light:text-sky-600' },
  procedure: { label: 'Procedure', plural: 'Procedures', tone: 'text-indigo-400 light:text-indigo-600' },
  trigger: { label: 'Trigger', plural: 'Triggers', tone: 'text-amber-400 light:text-amber-600' },
  enum: { label: 'Enum', plural: 'Enums', tone: 'text-violet-400 light:text-violet-600' },
  sequence: { label: 'Sequence', plural: 'Sequences', tone: 'text-emerald-400 light:text-emerald-600' },
};

// The kind chips a session offers, "all" first.
export function kindChips(sessionKind: string): string[] {
  const kind = sessionKind || 'postgres';
  if (kind === 'postgres') return ['all', 'function', 'procedure', 'trigger', 'enum', 'sequence'];
  if (kind === 'sqlite') return ['all', 'trigger'];
  return ['all', 'function', 'procedure', 'trigger'];
}

export const objectKey = (o: DBObject) => `${o.kind}:${o.schema}.${o.name}:${o.summary}`;

export function filterObjects(list: DBObject[], kind: string, filter: string): DBObject[] {
  const needle = filter.trim().toLowerCase();
  return list.filter((o) => {
    if (kind !== 'all' && o.kind !== kind) return false;
    if (!needle) return true;
    return [o.kind, o.schema, o.name, o.summary, o.table, ...(o.values ?? [])].join(' ').toLowerCase().includes(needle);
  });
}

// Names carry their schema only when the objects span more than one schema.
export function spansSchemas(list: DBObject[]): boolean {
  return new Set(list.map((o) => o.schema).filter((s) => s !== '')).size > 1;
}

export function emptyText(sessionKind: string): string {
  if ((sessionKind || 'postgres') === 'postgres') return 'Functions, stored procedures, triggers, enums, and sequences in this database appear here.';
  if (sessionKind === 'sqlite') return 'Triggers defined in this SQLite database appear here.';
  return 'Functions, stored procedures, and triggers in this database appear here.';
}
