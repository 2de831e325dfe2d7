import { Star, Table2 } from 'lucide-react';
import type { TableInfo } from '@/api/gen/types';
import { collectionAccessor } from '@/mongo/shellScript';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { isView, tableKey } from './sidebarModel';
import { copyColumns, copyDdl, copyDdlOf, copyName, copyNames, copySelect, destroyTable, selectSql, type TableContext } from './tableActions';

// What the schema sidebar's menus act on; a tool shows only when its screen is built in.
export interface MenuContext {
  sessionKey: string;
  entry: SessionEntry;
  documents: boolean;
  fileEngine: boolean;
  serverSql: boolean;
  table: TableContext;
  selected: Set<string>;
  has: (screen: string) => boolean;
  open: (t: TableInfo, view?: 'data' | 'structure') => void;
  dump: (mode: 'dump' | 'restore', initialTables?: string[]) => void;
  clearSelection: () => void;
}

// The Database Tools menu.
export function toolsMenu(m: MenuContext): PopupMenuEntry[] {
  const s = useAppStore.getState();
  const { sessionKey, has } = m;
  const items: PopupMenuEntry[] = [];
  if (has('SqlEditorTab')) items.push({ label: 'New Query Tab', shortcut: '⌘T', onSelect: () => s.openQuery(sessionKey) });
  if (has('ChangesTab')) items.push({ label: 'Changes', onSelect: () => s.openChanges(sessionKey) });
  if (!m.documents) {
    const sql: PopupMenuEntry[] = [];
    if (has('ErDiagramTab')) sql.push({ label: 'ER / Schema Diagram', onSelect: () => s.openDiagram(sessionKey) });
    if (has('ObjectsTab')) sql.push({ label: 'Database Objects', onSelect: () => s.openObjects(sessionKey) });
    if (m.serverSql && has('UsersTab')) sql.push({ label: 'Users & Permissions', onSelect: () => s.openUsers(sessionKey) });
    if (has('SchemaDiffTab')) sql.push({ label: 'Compare Schemas (Diff)…', onSelect: () => s.openDiff(sessionKey) });
    if (sql.length) items.push('separator', ...sql);
    if (has('BackupRestoreDialog')) {
      items.push(
        'separator',
        { label: 'Backup / Dump Database…', onSelect: () => m.dump('dump') },
        { label: 'Restore SQL File…', onSelect: () => m.dump('restore') },
      );
    }
  }
  if (!m.fileEngine && has('ProcessesTab')) items.push('separator', { label: 'Active Queries / Processes', onSelect: () => s.openProcesses(sessionKey) });
  while (items[0] === 'separator') items.shift();
  return items;
}

// The menu of a table row: for the selection when the row is part of one.
export function tableMenu(m: MenuContext, t: TableInfo): PopupMenuEntry[] {
  if (m.selected.size > 1 && m.selected.has(tableKey(t))) return selectionMenu(m);
  const s = useAppStore.getState();
  const favorite = m.entry.favorites.includes(`${t.schema}.${t.name}`);
  const favItem: PopupMenuEntry = {
    label: favorite ? 'Remove from Favourites' : 'Add to Favourites',
    icon: <Star />,
    onSelect: () => void s.toggleFavorite(m.sessionKey, t.schema, t.name),
  };
  return m.documents ? collectionMenu(m, t, favItem) : sqlTableMenu(m, t, favItem);
}

function selectionMenu(m: MenuContext): PopupMenuEntry[] {
  const { selected, table: ctx } = m;
  const chosen = m.entry.tables.filter((x) => selected.has(tableKey(x)));
  const n = chosen.length || selected.size;
  const items: PopupMenuEntry[] = [];
  if (!m.documents) {
    if (m.has('BackupRestoreDialog')) items.push({ label: `Export ${n} Selected Tables…`, onSelect: () => m.dump('dump', [...selected]) });
    items.push({ label: `Copy Structure (DDL) for ${n} Tables`, onSelect: () => void copyDdlOf(ctx, chosen) });
  }
  items.push(
    { label: `Copy ${n} ${m.documents ? 'Collection' : 'Table'} Names`, onSelect: () => void copyNames(ctx, chosen) },
    'separator',
    { label: 'Clear Selection', onSelect: m.clearSelection },
  );
  return items;
}

function collectionMenu(m: MenuContext, t: TableInfo, favItem: PopupMenuEntry): PopupMenuEntry[] {
  const accessor = collectionAccessor(t.name);
  return [
    { label: 'Open Documents', onSelect: () => m.open(t, 'data') },
    { label: 'Open Indexes', onSelect: () => m.open(t, 'structure') },
    { label: 'New Query', onSelect: () => useAppStore.getState().openQuery(m.sessionKey, `${accessor}.find({})\n`) },
    'separator',
    { label: 'Copy Name', onSelect: () => void copyName(m.table, t) },
    'separator',
    favItem,
  ];
}

function sqlTableMenu(m: MenuContext, t: TableInfo, favItem: PopupMenuEntry): PopupMenuEntry[] {
  const ctx = m.table;
  const view = isView(t);
  const items: PopupMenuEntry[] = [
    { label: 'Open Data', icon: <Table2 />, onSelect: () => m.open(t, 'data') },
    { label: 'Open Structure', onSelect: () => m.open(t, 'structure') },
    { label: 'New Query', onSelect: () => useAppStore.getState().openQuery(m.sessionKey, selectSql(ctx, t)) },
  ];
  if (m.has('BackupRestoreDialog')) items.push({ label: view ? 'Export View…' : 'Export Table…', onSelect: () => m.dump('dump', [tableKey(t)]) });
  items.push(
    'separator',
    { label: 'Copy Name', onSelect: () => void copyName(ctx, t) },
    { label: 'Copy Structure (DDL)', onSelect: () => void copyDdl(ctx, t) },
    { label: 'Copy SELECT Statement', onSelect: () => void copySelect(ctx, t) },
    { label: 'Copy Column Names', onSelect: () => void copyColumns(ctx, t) },
    'separator',
    favItem,
    'separator',
  );
  if (!view) items.push({ label: 'Truncate Table…', danger: true, onSelect: () => void destroyTable(ctx, t, 'truncate') });
  items.push({ label: view ? 'Drop View…' : 'Drop Table…', danger: true, onSelect: () => void destroyTable(ctx, t, 'drop') });
  return items;
}
