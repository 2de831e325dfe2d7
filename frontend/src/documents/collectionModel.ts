// What the collection tab shows, as plain functions of its state.
import type { DocPage } from '@/api/gen/types';
import { formatCount } from '@/lib/format';

export const PAGE_SIZE = 100;

export interface QueryTexts {
  filter: string;
  sort: string;
  projection: string;
}

export const EMPTY_QUERY: QueryTexts = { filter: '', sort: '', projection: '' };

export function trimQuery(q: QueryTexts): QueryTexts {
  return { filter: q.filter.trim(), sort: q.sort.trim(), projection: q.projection.trim() };
}

export function anyText(q: QueryTexts): boolean {
  return q.filter !== '' || q.sort !== '' || q.projection !== '';
}

// "1–100+ documents", "201–250 documents", "0 documents".
export function rangeText(page: DocPage, pageIndex: number): string {
  const rows = page.rows.length;
  const single = rows === 1 && !page.hasMore;
  const range = rows === 0 ? '0' : `${formatCount(pageIndex * PAGE_SIZE + 1)}–${formatCount(pageIndex * PAGE_SIZE + rows)}`;
  return `${range}${page.hasMore ? '+' : ''} document${single ? '' : 's'}`;
}

// The panel's title for a loaded row.
export function docTitle(page: DocPage, pageIndex: number, row: number): string {
  const idCol = page.columns.findIndex((c) => c.name === '_id');
  const id = idCol >= 0 ? page.rows[row]?.[idCol] : null;
  if (id) return id;
  return `Document #${pageIndex * PAGE_SIZE + row + 1}`;
}

// The selection after the rows or the new documents changed: kept when still valid; past
// the end it moves to the first row, or to the last new document when no rows are loaded.
export function fixSelection(selected: number | null, rows: number, inserts = 0): number | null {
  const total = rows + inserts;
  if (total === 0) return null;
  if (selected === null) return rows > 0 ? 0 : null;
  if (selected >= total) return rows > 0 ? 0 : total - 1;
  return selected;
}

export function exportLabels(filtered: boolean): { format: 'jsonl' | 'json' | 'csv'; label: string }[] {
  const suffix = filtered ? ' (filtered)' : '';
  return [
    { format: 'jsonl', label: `Export as JSON Lines (.jsonl)${suffix}` },
    { format: 'json', label: `Export as JSON array (.json)${suffix}` },
    { format: 'csv', label: `Export as CSV (.csv)${suffix}` },
  ];
}

// The panel width for a pointer at x in an area [left, right].
export function panelWidth(pointerX: number, right: number, areaWidth: number): number {
  const max = Math.max(320, areaWidth - 260);
  return Math.min(max, Math.max(260, right - pointerX));
}

// A field the row's document does not have shows as a faint dash, apart from a real null.
export const MISSING_FIELD = '—';
export function missingField(page: DocPage | null | undefined): (row: number, col: number) => string | undefined {
  return (row, col) => (page?.missing?.[row]?.includes(col) ? MISSING_FIELD : undefined);
}
