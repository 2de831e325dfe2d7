// The find-in-database dialog's model: hits grouped by table, the status line and the
// stretches of a value that match the searched text.
import type { DatabaseSearchHit, DatabaseSearchLimited } from '@/api/gen/types';

export interface HitGroup {
  schema: string;
  table: string;
  hits: { hit: DatabaseSearchHit; index: number }[];
  // More rows of the table match than the limit let through.
  more: boolean;
}

const tableKey = (t: { schema: string; table: string }) => `${t.schema}\u0000${t.table}`;

// Groups in the order in which each table first occurs; indexes run over all groups in
// that order.
export function groupHits(hits: DatabaseSearchHit[], limited: DatabaseSearchLimited[] = []): HitGroup[] {
  const groups: HitGroup[] = [];
  const byKey = new Map<string, HitGroup>();
  const cut = new Set(limited.map(tableKey));
  for (const hit of hits) {
    const key = tableKey(hit);
    let g = byKey.get(key);
    if (!g) {
      g = { schema: hit.schema, table: hit.table, hits: [], more: cut.has(key) };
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

// The count of a group's chip: the rows shown, or more than them when the limit cut some.
export const groupCount = (g: HitGroup) => (g.more ? `more than ${g.hits.length}` : `${g.hits.length}`);

// With some table cut at its limit the whole count is a lower bound, and says so.
export function statusLine(s: { searching: boolean; searched: string; hits: number; tables: number; truncated: boolean; limited?: number }): string {
  if (s.searching) return 'Scanning tables…';
  if (!s.searched) return 'Press Enter to search across every table.';
  const across = `across ${s.tables} table${s.tables === 1 ? '' : 's'}`;
  let text = s.limited
    ? `More than ${s.hits} matches ${across} (${s.hits} shown)`
    : `${s.hits} ${s.hits === 1 ? 'match' : 'matches'} ${across}`;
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
