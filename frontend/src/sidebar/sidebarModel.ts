import type { TableInfo } from '@/api/gen/types';

// The key of a table in the selection and the favourites: schema + "." + name, or the name alone.
export const tableKey = (t: Pick<TableInfo, 'schema' | 'name'>) => (t.schema ? `${t.schema}.${t.name}` : t.name);
const favoriteKey = (t: Pick<TableInfo, 'schema' | 'name'>) => `${t.schema}.${t.name}`;

export type ListItem =
  | { type: 'header'; id: 'favorites' | 'all'; label: string; count: number }
  | { type: 'table'; table: TableInfo; favorite: boolean };

export interface TableList {
  items: ListItem[];
  // Table rows in list order, for range selection.
  rows: TableInfo[];
  // The table Enter opens.
  first: TableInfo | null;
  favoriteCount: number;
}

export function buildTableList(
  tables: TableInfo[],
  favorites: string[],
  opts: { filter: string; favoritesOnly: boolean; collapsed: boolean; documents: boolean },
): TableList {
  const needle = opts.filter.trim().toLowerCase();
  const matching = needle ? tables.filter((t) => `${t.schema}.${t.name}`.toLowerCase().includes(needle)) : tables;
  const favSet = new Set(favorites);
  const favs = matching.filter((t) => favSet.has(favoriteKey(t)));
  const others = matching.filter((t) => !favSet.has(favoriteKey(t)));
  const favoriteCount = tables.filter((t) => favSet.has(favoriteKey(t))).length;
  const row = (t: TableInfo, favorite: boolean): ListItem => ({ type: 'table', table: t, favorite });

  if (opts.favoritesOnly) {
    return { items: favs.map((t) => row(t, true)), rows: favs, first: favs[0] ?? null, favoriteCount };
  }
  if (favoriteCount === 0) {
    return { items: others.map((t) => row(t, false)), rows: others, first: others[0] ?? null, favoriteCount };
  }
  const hideFavs = opts.collapsed && !needle;
  const shownFavs = hideFavs ? [] : favs;
  const items: ListItem[] = [
    { type: 'header', id: 'favorites', label: 'Favourites', count: favs.length },
    ...shownFavs.map((t) => row(t, true)),
    { type: 'header', id: 'all', label: opts.documents ? 'All Collections' : 'All Tables', count: others.length },
    ...others.map((t) => row(t, false)),
  ];
  const rows = [...shownFavs, ...others];
  return { items, rows, first: shownFavs[0] ?? others[0] ?? null, favoriteCount };
}

export const isMultiSchema = (tables: TableInfo[]) => new Set(tables.map((t) => t.schema)).size > 1;

export function formatRowEstimate(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) {
    const k = n / 1000;
    return n < 10_000 ? `${trim1(k)}k` : `${Math.round(k)}k`;
  }
  const m = n / 1_000_000;
  return n < 10_000_000 ? `${trim1(m)}M` : `${Math.round(m)}M`;
}
const trim1 = (x: number) => String(Math.round(x * 10) / 10);

function quoteIdent(name: string, dialect: string): string {
  if (dialect === 'mysql' || dialect === 'mariadb') return '`' + name.replaceAll('`', '``') + '`';
  if (/^[a-z_][a-z0-9_]*$/.test(name)) return name;
  return '"' + name.replaceAll('"', '""') + '"';
}

// The table's name as the sidebar writes it into SQL.
export function qualifiedTableName(t: Pick<TableInfo, 'schema' | 'name'>, dialect: string, multiSchema: boolean): string {
  const name = quoteIdent(t.name, dialect);
  return multiSchema && t.schema ? `${quoteIdent(t.schema, dialect)}.${name}` : name;
}

// The name shown and copied: schema-qualified only in multi-schema lists.
export const displayName = (t: Pick<TableInfo, 'schema' | 'name'>, multiSchema: boolean) =>
  multiSchema && t.schema ? `${t.schema}.${t.name}` : t.name;

export const selectStatement = (qualified: string) => `SELECT *\nFROM ${qualified}\nLIMIT 100;`;

export const isView = (t: Pick<TableInfo, 'type'>) => /view/i.test(t.type);

export function truncateStatement(qualified: string, dialect: string): string {
  return dialect === 'sqlite' ? `DELETE FROM ${qualified};` : `TRUNCATE TABLE ${qualified};`;
}

export function dropStatement(t: Pick<TableInfo, 'type'>, qualified: string): string {
  return `${isView(t) ? 'DROP VIEW' : 'DROP TABLE'} ${qualified};`;
}

// Several tables' DDL as one script: each ends with ";", blank lines between.
export function joinDdl(ddls: string[]): string {
  return ddls
    .map((d) => d.trim())
    .filter(Boolean)
    .map((d) => (d.endsWith(';') ? d : `${d};`))
    .join('\n\n');
}

// Two keys name the same table when equal or when one is the other with a schema in front.
export const sameTable = (a: string, b: string) => a === b || a.endsWith(`.${b}`) || b.endsWith(`.${a}`);

// The rows from the anchor to the clicked one, in list order.
export function rangeKeys(rows: TableInfo[], anchor: string | null, clicked: string): string[] {
  const keys = rows.map(tableKey);
  const to = keys.indexOf(clicked);
  let from = anchor ? keys.findIndex((k) => sameTable(k, anchor)) : -1;
  if (from < 0) from = to;
  const [a, b] = from <= to ? [from, to] : [to, from];
  return keys.slice(a, b + 1);
}
