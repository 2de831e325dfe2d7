// The find-in-database dialog's model: hits grouped by table, the status line and the
// stretches of a value that match the searched text.
import type { DatabaseSearchHit } from '@/api/gen/types';

export interface HitGroup {
  schema: string;
  table: string;
  hits: { hit: DatabaseSearchHit; index: number }[];
}

// Groups in the order in which each table first occurs; indexes run over all groups in
// that order.
export function groupHits(hits: DatabaseSearchHit[]): HitGroup[] {
  const groups: HitGroup[] = [];
  const byKey = new Map<string, HitGroup>();
  for (const hit of hits) {
    const key = `${hit.schema}\u0000${hit.table}`;
    let g = byKey.get(key);
    if (!g) {
      g = { schema: hit.schema, table: hit.table, hits: [] };
      byKey.set(key, g);
      groups.push(g);
    }
    g.hits.push({ hit, index: 0 });
  }
  let i = 0;
  for (const g of groups) for (const h of g.hits) h.index = i++;
  return groups;
}

// The ordered hits as the list shows them (the selection's indexes).
export const orderedHits = (groups: HitGroup[]) => groups.flatMap((g) => g.hits.map((h) => h.hit));

export const showsSchema = (schema: string, database: string) =>
  schema !== '' && schema !== 'public' && schema !== 'main' && schema !== database;

export function statusLine(s: { searching: boolean; searched: string; hits: number; tables: number; truncated: boolean }): string {
  if (s.searching) return 'Scanning tables…';
  if (!s.searched) return 'Press Enter to search across every table.';
  let text = `${s.hits} ${s.hits === 1 ? 'match' : 'matches'} across ${s.tables} table${s.tables === 1 ? '' : 's'}`;
  if (s.truncated) text += ' (capped at 120)';
  if (s.hits > 0) text += ' · ↑↓ navigate · ↩ jump';
  return text;
}

// Alternating plain and matching stretches of text; one plain stretch without a match.
export function matchStretches(text: string, searched: string): { text: string; match: boolean }[] {
  const needle = searched.toLowerCase();
  if (!needle) return [{ text, match: false }];
  const lower = text.toLowerCase();
  // Lower-casing can change lengths outside ASCII; only then fall back to plain text.
  if (lower.length !== text.length) return [{ text, match: false }];
  const out: { text: string; match: boolean }[] = [];
  let at = 0;
  for (let i = lower.indexOf(needle); i >= 0; i = lower.indexOf(needle, i + needle.length)) {
    if (i > at) out.push({ text: text.slice(at, i), match: false });
    out.push({ text: text.slice(i, i + needle.length), match: true });
    at = i + needle.length;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), match: false });
  return out;
}

// Next selection for an arrow key: Down from none selects the first; both stop at the ends.
export function moveSelection(selected: number, count: number, down: boolean): number {
  if (count === 0) return selected;
  if (down) return selected < 0 ? 0 : Math.min(selected + 1, count - 1);
  return Math.max(selected - 1, 0);
}
