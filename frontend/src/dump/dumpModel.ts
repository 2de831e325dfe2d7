import type { TableInfo } from '@/api/gen/types';
import { tableKey } from '@/sidebar/sidebarModel';

// A dump's selection names tables as the sidebar does: "schema.name", or the bare name.
export { tableKey };

// The tables whose key holds the filter text, ignoring case and surrounding blanks.
export function filterTables(tables: TableInfo[], filter: string): TableInfo[] {
  const f = filter.trim().toLowerCase();
  return f ? tables.filter((t) => tableKey(t).toLowerCase().includes(f)) : tables;
}

// The rounded share of done in total, at most 100; 0 while the total is unknown.
export function percent(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((done / total) * 100));
}
