import { useVirtualizer } from '@tanstack/react-virtual';
import { Braces, ChevronRight, Database, Eye, Plus, RefreshCw, Search, Star, Table2, Wrench, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import type { TableInfo } from '@/api/gen/types';
import { Slot, useScreens } from '@/app/Slot';
import { engineFamily, isFileEngine } from '@/lib/engines';
import { formatCount } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import { SessionPlaceholder } from '@/shell/WorkspaceSidebar';
import { splitShown, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown } from '@/ui/inputs';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { useWritePreview } from '@/writes/useWritePreview';
import { collectionAccessor } from '@/mongo/shellScript';
import { NewDatabaseDialog } from './NewDatabaseDialog';
import { buildTableList, displayName, formatRowEstimate, isMultiSchema, isView, rangeKeys, tableKey, type ListItem } from './sidebarModel';
import { copyColumns, copyDdl, copyDdlOf, copyName, copyNames, copySelect, destroyTable, selectSql, type TableContext } from './tableActions';

type MenuPoint = { clientX: number; clientY: number; preventDefault: () => void };
export type OpenMenu = (e: MouseEvent | MenuPoint, items: PopupMenuEntry[]) => void;

const ROW_HEIGHT = 26;
const HEADER_HEIGHT = 24;
const MULTI_SELECT_HINT = `${keyLabel('⇧Click')} or ${keyLabel('⌘Click')} to multi-select`;

export function SchemaSidebar({ sessionKey, openMenu }: { sessionKey: string; openMenu: OpenMenu }) {
  const entry = useAppStore((s) => s.sessions[sessionKey]);
  if (!entry) return <SessionPlaceholder sessionKey={sessionKey} />;
  if (engineFamily(entry.info.kind) === 'keyvalue') return <Slot name="RedisKeyBrowser" sessionKey={sessionKey} openMenu={openMenu} />;
  return <SchemaBrowser key={sessionKey} sessionKey={sessionKey} entry={entry} openMenu={openMenu} />;
}

// The key of the table shown by the focused pane's tab, when it belongs to this session.
function useActiveTableKey(sessionKey: string): string | null {
  return useAppStore((s) => {
    const id = s.focusedPane === 'secondary' && splitShown(s) ? s.splitTabId : s.activeTabId;
    const tab = s.tabs.find((t) => t.id === id);
    if (!tab || tab.kind !== 'table' || tab.sessionKey !== sessionKey) return null;
    return tableKey({ schema: tab.schema ?? '', name: tab.table ?? '' });
  });
}

const menuAt = (el: HTMLElement): MenuPoint => {
  const r = el.getBoundingClientRect();
  return { clientX: r.left, clientY: r.bottom + 4, preventDefault: () => {} };
};

function SchemaBrowser({ sessionKey, entry, openMenu }: { sessionKey: string; entry: SessionEntry; openMenu: OpenMenu }) {
  const kind = entry.info.kind;
  const documents = engineFamily(kind) === 'document';
  const fileEngine = isFileEngine(kind);
  const serverSql = !documents && !fileEngine;
  const unitPlural = documents ? 'collections' : 'tables';
  const store = useAppStore.getState;
  const { review, modal: reviewModal } = useWritePreview();
  const screens = useScreens();

  const [filter, setFilter] = useState('');
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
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
  useEffect(() => {
    setSelected(new Set());
    setAnchor(null);
  }, [entry.database]);

  const ctx: TableContext = { sessionKey, database: entry.database, dialect: kind, env: entry.info.env, multiSchema, review };
  const open = (t: TableInfo, view: 'data' | 'structure' = 'data') => store().openTable(sessionKey, t.schema, t.name, view);
  const has = (name: string) => !!screens[name];
  const dump = (mode: 'dump' | 'restore', initialTables?: string[]) =>
    store().set({ modal: { type: 'dump-restore', sessionKey, database: entry.database, mode, initialTables } });

  const toolsMenu = (): PopupMenuEntry[] => {
    const s = store();
    const items: PopupMenuEntry[] = [];
    if (has('SqlEditorTab')) items.push({ label: 'New Query Tab', shortcut: '⌘T', onSelect: () => s.openQuery(sessionKey) });
    if (has('ChangesTab')) items.push({ label: 'Changes', onSelect: () => s.openChanges(sessionKey) });
    if (!documents) {
      const sql: PopupMenuEntry[] = [];
      if (has('ErDiagramTab')) sql.push({ label: 'ER / Schema Diagram', onSelect: () => s.openDiagram(sessionKey) });
      if (has('ObjectsTab')) sql.push({ label: 'Database Objects', onSelect: () => s.openObjects(sessionKey) });
      if (serverSql && has('UsersTab')) sql.push({ label: 'Users & Permissions', onSelect: () => s.openUsers(sessionKey) });
      if (has('SchemaDiffTab')) sql.push({ label: 'Compare Schemas (Diff)…', onSelect: () => s.openDiff(sessionKey) });
      if (sql.length) items.push('separator', ...sql);
      if (has('BackupRestoreDialog')) {
        items.push(
          'separator',
          { label: 'Backup / Dump Database…', onSelect: () => dump('dump') },
          { label: 'Restore SQL File…', onSelect: () => dump('restore') },
        );
      }
    }
    if (!fileEngine && has('ProcessesTab')) items.push('separator', { label: 'Active Queries / Processes', onSelect: () => s.openProcesses(sessionKey) });
    while (items[0] === 'separator') items.shift();
    return items;
  };
  const tools = toolsMenu();

  const selectedTables = () => list.rows.filter((t) => selected.has(tableKey(t)));

  const rowMenu = (t: TableInfo): PopupMenuEntry[] => {
    const s = store();
    const key = tableKey(t);
    const favorite = entry.favorites.includes(`${t.schema}.${t.name}`);
    const favItem: PopupMenuEntry = {
      label: favorite ? 'Remove from Favourites' : 'Add to Favourites',
      icon: <Star />,
      onSelect: () => void s.toggleFavorite(sessionKey, t.schema, t.name),
    };
    if (selected.size > 1 && selected.has(key)) {
      const chosen = entry.tables.filter((x) => selected.has(tableKey(x)));
      const n = chosen.length || selected.size;
      const items: PopupMenuEntry[] = [];
      if (!documents) {
        if (has('BackupRestoreDialog')) items.push({ label: `Export ${n} Selected Tables…`, onSelect: () => dump('dump', [...selected]) });
        items.push({ label: `Copy Structure (DDL) for ${n} Tables`, onSelect: () => void copyDdlOf(ctx, chosen) });
      }
      items.push(
        { label: `Copy ${n} ${documents ? 'Collection' : 'Table'} Names`, onSelect: () => void copyNames(ctx, chosen) },
        'separator',
        { label: 'Clear Selection', onSelect: () => setSelected(new Set()) },
      );
      return items;
    }
    if (documents) {
      const accessor = collectionAccessor(t.name);
      return [
        { label: 'Open Documents', onSelect: () => open(t, 'data') },
        { label: 'Open Indexes', onSelect: () => open(t, 'structure') },
        { label: 'New Query', onSelect: () => s.openQuery(sessionKey, `${accessor}.find({})\n`) },
        'separator',
        { label: 'Copy Name', onSelect: () => void copyName(ctx, t) },
        'separator',
        favItem,
      ];
    }
    const view = isView(t);
    const items: PopupMenuEntry[] = [
      { label: 'Open Data', icon: <Table2 />, onSelect: () => open(t, 'data') },
      { label: 'Open Structure', onSelect: () => open(t, 'structure') },
      { label: 'New Query', onSelect: () => s.openQuery(sessionKey, selectSql(ctx, t)) },
    ];
    if (has('BackupRestoreDialog')) items.push({ label: view ? 'Export View…' : 'Export Table…', onSelect: () => dump('dump', [key]) });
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
  };

  const clickRow = (e: MouseEvent, t: TableInfo) => {
    const key = tableKey(t);
    const toggle = e.metaKey || e.ctrlKey;
    if (e.shiftKey) {
      const range = rangeKeys(list.rows, anchor ?? activeKey, key);
      setSelected((cur) => new Set(toggle ? [...cur, ...range] : range));
      if (!anchor) setAnchor(key);
    } else if (toggle) {
      setSelected((cur) => {
        const next = new Set(cur);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      });
      setAnchor(key);
    } else {
      setSelected(new Set());
      setAnchor(key);
      open(t);
    }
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

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: list.items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => (list.items[i]?.type === 'header' ? HEADER_HEIGHT : ROW_HEIGHT),
    overscan: 20,
    initialRect: { width: 260, height: 600 },
  });
  useEffect(() => virtualizer.measure(), [list.items, virtualizer]);

  const placeholder = favoritesOnly
    ? `Filter ${formatCount(list.favoriteCount)} favourites`
    : `Filter ${formatCount(entry.tables.length)} ${unitPlural}`;
  const dbName = entry.database || 'main';

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 items-center gap-1 px-2 pt-2">
        {entry.databases.length > 1 ? (
          <Dropdown
            aria-label="Database"
            className="min-w-0 flex-1"
            value={entry.database}
            onChange={(e) => store().setDatabase(sessionKey, e.target.value)}
          >
            {entry.databases.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </Dropdown>
        ) : (
          <span title={dbName} className="inline-flex h-7 min-w-0 flex-1 items-center gap-1.5 rounded-md px-1.5 text-sm text-fg-muted">
            <Database className="size-3.5 shrink-0 text-fg-subtle" />
            <span className="truncate font-medium">{dbName}</span>
          </span>
        )}
        {serverSql && (
          <IconButton label="New Database…" size="sm" onClick={() => setNewDatabase(true)}>
            <Plus className="size-3.5" />
          </IconButton>
        )}
        <IconButton label={`Refresh (${keyLabel('⌘R')})`} size="sm" onClick={() => void store().refreshSession(sessionKey)}>
          <RefreshCw className={cx('size-3.5', entry.tablesLoading && 'animate-spin')} />
        </IconButton>
        {tools.length > 0 && (
          <IconButton label="Database Tools" size="sm" onClick={(e) => openMenu(menuAt(e.currentTarget), tools)}>
            <Wrench className="size-3.5" />
          </IconButton>
        )}
      </div>

      <div className="flex shrink-0 items-center gap-1 px-2 pt-1.5 pb-2">
        <div className="relative min-w-0 flex-1">
          <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-fg-faint" />
          <input
            aria-label="Filter tables"
            value={filter}
            placeholder={placeholder}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={onFilterKey}
            className={cx(
              'h-7 w-full rounded-md bg-[var(--surface-input)] pl-7 text-sm text-fg ring-1 ring-[var(--border-input)] ring-inset outline-none placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70',
              hasFavorites ? 'pr-7' : 'pr-2',
            )}
          />
          {hasFavorites && (
            <button
              type="button"
              aria-label={favoritesOnly ? 'Show all tables' : 'Show favourites only'}
              aria-pressed={favoritesOnly}
              title={favoritesOnly ? 'Showing favourites only (click to show all)' : 'Filter favourites only'}
              onClick={() => setFavoritesOnly(!favoritesOnly)}
              className={cx(
                'absolute top-1/2 right-1 flex size-5 -translate-y-1/2 items-center justify-center rounded hover:bg-hover',
                favoritesOnly ? 'text-amber-400' : 'text-fg-faint hover:text-fg',
              )}
            >
              <Star className={cx('size-3.5', favoritesOnly && 'fill-current')} />
            </button>
          )}
        </div>
        {documents && has('SqlEditorTab') && (
          <IconButton label={`New Query (${keyLabel('⌘T')})`} size="sm" onClick={() => store().openQuery(sessionKey)}>
            <Plus className="size-3.5" />
          </IconButton>
        )}
        {!documents && has('NewTableDialog') && (
          <IconButton
            label="New Table…"
            size="sm"
            onClick={() => store().set({ modal: { type: 'new-table', sessionKey, database: entry.database, dialect: kind } })}
          >
            <Plus className="size-3.5" />
          </IconButton>
        )}
        {!documents && has('FindInDatabaseDialog') && (
          <IconButton
            label={`Find in Database (${keyLabel('⇧⌘F')})`}
            size="sm"
            onClick={() => store().set({ modal: { type: 'find-in-db', sessionKey, database: entry.database } })}
          >
            <Search className="size-3.5" />
          </IconButton>
        )}
      </div>

      {selected.size > 1 && (
        <div className="mx-2 mb-1.5 flex shrink-0 items-center gap-1.5 rounded-md bg-accent/12 px-2 py-1 text-xs text-fg">
          <span className="flex-1 font-medium tabular-nums">{selected.size} selected</span>
          {!documents && has('BackupRestoreDialog') && (
            <PushButton size="xs" variant="ghost" onClick={() => dump('dump', [...selected])}>
              Export…
            </PushButton>
          )}
          <PushButton size="xs" variant="ghost" icon={<X className="size-3" />} onClick={() => setSelected(new Set())}>
            Clear
          </PushButton>
        </div>
      )}

      <div
        ref={scrollRef}
        role="listbox"
        aria-label={documents ? 'Collections' : 'Tables'}
        aria-multiselectable
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && selected.size > 0) {
            e.stopPropagation();
            setSelected(new Set());
          }
        }}
        className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-2 outline-none"
      >
        {entry.tablesError ? (
          <div role="alert" className="m-1 rounded-md bg-rose-500/10 p-2 text-xs break-words text-rose-400 ring-1 ring-rose-500/25 ring-inset light:text-rose-700">
            {entry.tablesError}
          </div>
        ) : entry.tablesLoading && entry.tables.length === 0 ? (
          <div className="flex justify-center py-6">
            <LoadingSpinner className="size-4" />
          </div>
        ) : list.items.length === 0 ? (
          <div className="px-2 py-6 text-center text-xs text-fg-subtle">
            {filter.trim() || favoritesOnly ? 'No matches' : `No ${unitPlural} yet`}
          </div>
        ) : (
          <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
            {virtualizer.getVirtualItems().map((v) => {
              const item = list.items[v.index];
              return (
                <div key={v.key} style={{ position: 'absolute', top: 0, left: 0, right: 0, height: v.size, transform: `translateY(${v.start}px)` }}>
                  {item.type === 'header' ? (
                    <SectionHeader item={item} collapsible={item.id === 'favorites' && !filter.trim()} collapsed={collapsed} onToggle={() => setCollapsed(!collapsed)} />
                  ) : (
                    <TableRow
                      table={item.table}
                      favorite={item.favorite}
                      label={displayName(item.table, multiSchema)}
                      active={activeKey === tableKey(item.table)}
                      selected={selected.has(tableKey(item.table))}
                      documents={documents}
                      onClick={(e) => clickRow(e, item.table)}
                      onMenu={(e) => openMenu(e, rowMenu(item.table))}
                      onStar={() => void store().toggleFavorite(sessionKey, item.table.schema, item.table.name)}
                    />
                  )}
                </div>
              );
            })}
          </div>
        )}
      </div>
      {newDatabase && <NewDatabaseDialog sessionKey={sessionKey} onClose={() => setNewDatabase(false)} />}
      {reviewModal}
    </div>
  );
}

function SectionHeader({
  item,
  collapsible,
  collapsed,
  onToggle,
}: {
  item: Extract<ListItem, { type: 'header' }>;
  collapsible: boolean;
  collapsed: boolean;
  onToggle: () => void;
}) {
  const body = (
    <>
      {item.id === 'favorites' && (
        <ChevronRight className={cx('size-3 shrink-0 transition-transform', (!collapsed || !collapsible) && 'rotate-90', !collapsible && 'opacity-0')} />
      )}
      <span className="flex-1 text-left">{item.label}</span>
      <span className="tabular-nums">{formatCount(item.count)}</span>
    </>
  );
  const look = 'flex h-6 w-full items-center gap-1 px-1.5 text-2xs font-semibold tracking-wide text-fg-faint uppercase';
  if (item.id !== 'favorites') return <div className={look}>{body}</div>;
  return (
    <button type="button" aria-expanded={!collapsed} disabled={!collapsible} onClick={onToggle} className={cx(look, 'rounded hover:text-fg-muted')}>
      {body}
    </button>
  );
}

function TableRow({
  table,
  favorite,
  label,
  active,
  selected,
  documents,
  onClick,
  onMenu,
  onStar,
}: {
  table: TableInfo;
  favorite: boolean;
  label: string;
  active: boolean;
  selected: boolean;
  documents: boolean;
  onClick: (e: MouseEvent) => void;
  onMenu: (e: MouseEvent) => void;
  onStar: () => void;
}) {
  const Icon = documents ? Braces : isView(table) ? Eye : Table2;
  const kind = documents ? 'collection' : table.type || 'table';
  return (
    <div
      role="option"
      aria-selected={selected}
      aria-current={active || undefined}
      data-table={tableKey(table)}
      title={`${table.schema}.${table.name} · ${kind} · ${MULTI_SELECT_HINT}`}
      onMouseDown={(e) => e.shiftKey && e.preventDefault()}
      onClick={onClick}
      onContextMenu={onMenu}
      className={cx(
        'group flex h-[26px] cursor-default items-center gap-1.5 rounded-md pr-1 pl-1.5 text-sm select-none',
        active ? 'bg-accent-strong/20 text-fg' : selected ? 'bg-accent/14 text-fg' : 'text-fg-muted hover:bg-hover hover:text-fg',
        selected && 'ring-1 ring-accent/40 ring-inset',
      )}
    >
      <Icon aria-hidden className={cx('size-3.5 shrink-0', isView(table) ? 'text-violet-400' : active ? 'text-accent' : 'text-fg-faint')} />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {table.rowEstimate > 0 && (
        <span title={`~${formatCount(table.rowEstimate)} rows`} className="shrink-0 font-mono text-2xs text-fg-faint tabular-nums">
          {formatRowEstimate(table.rowEstimate)}
        </span>
      )}
      <button
        type="button"
        aria-label={favorite ? `Remove ${table.name} from favourites` : `Add ${table.name} to favourites`}
        title={favorite ? 'Remove from favourites' : 'Add to favourites'}
        onClick={(e) => {
          e.stopPropagation();
          onStar();
        }}
        className={cx(
          'flex size-5 shrink-0 items-center justify-center rounded hover:bg-hover',
          favorite ? 'text-amber-400' : 'text-fg-faint opacity-0 group-hover:opacity-100 focus-visible:opacity-100',
        )}
      >
        <Star className={cx('size-3', favorite && 'fill-current')} />
      </button>
    </div>
  );
}
