import type { Connection, ConnectionFolder, Container } from '@/api/gen/types';

// What the Connections home shows, derived from the store on every render.

export type HomeView = { kind: 'all' | 'active' | 'ungrouped' | 'docker' } | { kind: 'folder'; name: string };

export interface Section {
  id: string; // "__flat", "folder:" + name or "ungrouped"
  label: string; // empty: no header
  folder?: string; // the folder name of a folder section
  items: Connection[];
}

export const sessionKeyOf = (c: Pick<Connection, 'id'>) => `conn:${c.id}`;

// Folders in the store's order, then group names that have no folder record.
export function folderNames(folders: ConnectionFolder[], connections: Connection[]): string[] {
  const names: string[] = [];
  const seen = new Set<string>();
  for (const f of folders) {
    if (!seen.has(f.name)) names.push(f.name);
    seen.add(f.name);
  }
  for (const c of connections) {
    if (c.groupName && !seen.has(c.groupName)) {
      seen.add(c.groupName);
      names.push(c.groupName);
    }
  }
  return names;
}

export function matchesFilter(c: Connection, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  const text = [c.name, c.kind, c.host, c.database, c.filePath, c.groupName, c.env, c.ssh?.enabled ? c.ssh.host : ''].join(' ').toLowerCase();
  return text.includes(f);
}

export function containerMatches(c: Container, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  return [c.displayName, c.containerName, c.kind, c.image, String(c.port), c.database, c.user, c.runtime].join(' ').toLowerCase().includes(f);
}

export function visibleConnections(connections: Connection[], view: HomeView, filter: string, open: (key: string) => boolean): Connection[] {
  if (view.kind === 'docker') return [];
  return connections.filter((c) => {
    if (view.kind === 'active' && !open(sessionKeyOf(c))) return false;
    if (view.kind === 'ungrouped' && c.groupName) return false;
    if (view.kind === 'folder' && c.groupName !== view.name) return false;
    return matchesFilter(c, filter);
  });
}

export function visibleContainers(containers: Container[], view: HomeView, filter: string, open: (key: string) => boolean): Container[] {
  if (view.kind !== 'all' && view.kind !== 'docker' && view.kind !== 'active') return [];
  return containers.filter((c) => (view.kind !== 'active' || open(`docker:${c.id}`)) && containerMatches(c, filter));
}

export function buildSections(view: HomeView, filter: string, folders: string[], visible: Connection[], containersShown: boolean): Section[] {
  if (view.kind === 'docker') return [];
  if (view.kind !== 'all' || filter.trim() || folders.length === 0) {
    if (!visible.length) return [];
    const label = view.kind === 'all' && !filter.trim() && containersShown ? 'Saved Connections' : '';
    return [{ id: '__flat', label, items: visible }];
  }
  const sections: Section[] = folders.map((name) => ({ id: `folder:${name}`, label: name, folder: name, items: visible.filter((c) => c.groupName === name) }));
  const ungrouped = visible.filter((c) => !c.groupName);
  if (ungrouped.length) sections.push({ id: 'ungrouped', label: 'Ungrouped', items: ungrouped });
  return sections;
}

export function selectableOrder(sections: Section[], collapsed: Set<string>): string[] {
  return sections.filter((s) => !collapsed.has(s.id)).flatMap((s) => s.items.map((c) => c.id));
}

export interface Selection {
  selected: Set<string>;
  anchor: string | null;
}

// A click with Shift adds the range from the anchor; otherwise the card flips.
export function toggleSelection(sel: Selection, id: string, shift: boolean, order: string[]): Selection {
  const selected = new Set(sel.selected);
  const a = sel.anchor ? order.indexOf(sel.anchor) : -1;
  const b = order.indexOf(id);
  if (shift && sel.anchor && sel.anchor !== id && a >= 0 && b >= 0) {
    const [from, to] = a < b ? [a, b] : [b, a];
    for (let i = from; i <= to; i++) selected.add(order[i]);
  } else if (selected.has(id)) selected.delete(id);
  else selected.add(id);
  return { selected, anchor: id };
}

// Select All adds every selectable connection, or removes them all when all are selected.
export function selectAll(selected: Set<string>, ids: string[]): Set<string> {
  const next = new Set(selected);
  const all = ids.length > 0 && ids.every((id) => next.has(id));
  for (const id of ids) {
    if (all) next.delete(id);
    else next.add(id);
  }
  return next;
}

export function reorderedFolders(names: string[], dragged: string, target: string, before: boolean): string[] {
  if (dragged === target) return names;
  const rest = names.filter((n) => n !== dragged);
  const at = rest.indexOf(target);
  if (at < 0) return names;
  rest.splice(before ? at : at + 1, 0, dragged);
  return rest;
}

export function describeConnectionTarget(c: Connection): string {
  if (c.kind === 'sqlite') return c.filePath || 'SQLite file';
  if (c.kind === 'duckdb') return c.filePath || 'In-memory DuckDB';
  let text = c.host ? (c.port ? `${c.host}:${c.port}` : c.host) : '';
  if (c.user) text = text ? `${c.user}@${text}` : c.user;
  if (c.database) text = text ? `${text}/${c.database}` : c.database;
  if (c.ssh?.enabled && c.ssh.host) text += ` · via ${c.ssh.user ? `${c.ssh.user}@${c.ssh.host}` : c.ssh.host}`;
  return text || 'No host configured';
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
