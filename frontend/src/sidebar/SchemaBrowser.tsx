import { useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import type { TableInfo } from '@/api/gen/types';
import { useScreens } from '@/app/Slot';
import { engineFamily, isFileEngine } from '@/lib/engines';
import { formatCount } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { useWritePreview } from '@/writes/useWritePreview';
import { focusedTableTab } from './focusedTab';
import { NewDatabaseDialog } from './NewDatabaseDialog';
import type { OpenMenu } from './openMenu';
import { SchemaToolbar } from './SchemaToolbar';
import { tableMenu, toolsMenu, type MenuContext } from './schemaMenus';
import { SelectionBar } from './SelectionBar';
import { buildTableList, isMultiSchema, tableKey } from './sidebarModel';
import { TableFilterBar } from './TableFilterBar';
import { TableList } from './TableList';
import { useTableSelection } from './useTableSelection';

// The key of the table shown by the focused pane's tab, when it belongs to this session.
function useActiveTableKey(sessionKey: string): string | null {
  return useAppStore((s) => {
    const tab = focusedTableTab(s, sessionKey);
    return tab ? tableKey({ schema: tab.schema ?? '', name: tab.table ?? '' }) : null;
  });
}

// The tables (or collections) of a SQL or document session's database.
export function SchemaBrowser({ sessionKey, entry, openMenu }: { sessionKey: string; entry: SessionEntry; openMenu: OpenMenu }) {
  const kind = entry.info.kind;
  const documents = engineFamily(kind) === 'document';
  const fileEngine = isFileEngine(kind);
  const serverSql = !documents && !fileEngine;
  const store = useAppStore.getState;
  const { review, modal: reviewModal } = useWritePreview();
  const screens = useScreens();

  const [filter, setFilter] = useState('');
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const [newDatabase, setNewDatabase] = useState(false);
  const activeKey = useActiveTableKey(sessionKey);

  const list = useMemo(
    () => buildTableList(entry.tables, entry.favorites, { filter, favoritesOnly, collapsed, documents }),
    [entry.tables, entry.favorites, filter, favoritesOnly, collapsed, documents],
  );
  const multiSchema = useMemo(() => isMultiSchema(entry.tables), [entry.tables]);
  const hasFavorites = list.favoriteCount > 0;

  // Favourites-only needs favourites; the collapsed section resets when none are left.
  useEffect(() => {
    if (!hasFavorites) {
      setFavoritesOnly(false);
      setCollapsed(false);
    }
  }, [hasFavorites]);

  const open = (t: TableInfo, view: 'data' | 'structure' = 'data') => store().openTable(sessionKey, t.schema, t.name, view);
  const selection = useTableSelection(list.rows, activeKey, entry.database, open);
  const { selected } = selection;
  const has = (name: string) => !!screens[name];
  const dump = (mode: 'dump' | 'restore', initialTables?: string[]) =>
    store().set({ modal: { type: 'dump-restore', sessionKey, database: entry.database, mode, initialTables } });
  const menus: MenuContext = {
    sessionKey,
    entry,
    documents,
    fileEngine,
    serverSql,
    table: { sessionKey, database: entry.database, dialect: kind, env: entry.info.env, multiSchema, review },
    selected,
    has,
    open,
    dump,
    clearSelection: selection.clear,
  };

  const onFilterKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape' && filter) {
      e.preventDefault();
      e.stopPropagation();
      setFilter('');
    } else if (e.key === 'Enter' && list.first) {
      e.preventDefault();
      open(list.first);
    }
  };

  const placeholder = favoritesOnly
    ? `Filter ${formatCount(list.favoriteCount)} favourites`
    : `Filter ${formatCount(entry.tables.length)} ${documents ? 'collections' : 'tables'}`;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <SchemaToolbar sessionKey={sessionKey} entry={entry} serverSql={serverSql} tools={toolsMenu(menus)} openMenu={openMenu} onNewDatabase={() => setNewDatabase(true)} />
      <TableFilterBar
        sessionKey={sessionKey}
        entry={entry}
        documents={documents}
        filter={filter}
        placeholder={placeholder}
        hasFavorites={hasFavorites}
        favoritesOnly={favoritesOnly}
        has={has}
        onFilter={setFilter}
        onFilterKey={onFilterKey}
        onFavoritesOnly={setFavoritesOnly}
      />
      {selected.size > 1 && (
        <SelectionBar count={selected.size} onExport={!documents && has('BackupRestoreDialog') ? () => dump('dump', [...selected]) : undefined} onClear={selection.clear} />
      )}
      <TableList
        sessionKey={sessionKey}
        entry={entry}
        list={list}
        documents={documents}
        multiSchema={multiSchema}
        activeKey={activeKey}
        narrowed={!!filter.trim() || favoritesOnly}
        favoritesCollapsible={!filter.trim()}
        collapsed={collapsed}
        onCollapse={() => setCollapsed(!collapsed)}
        selection={selection}
        onMenu={(e, t) => openMenu(e, tableMenu(menus, t))}
      />
      {newDatabase && <NewDatabaseDialog sessionKey={sessionKey} onClose={() => setNewDatabase(false)} />}
      {reviewModal}
    </div>
  );
}
