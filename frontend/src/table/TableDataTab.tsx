import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { keyLabel } from '@/lib/keys';
import { PlugZap } from 'lucide-react';
import * as ClientService from '@/api/gen/ClientService';
import type { Cell, Column, CSVImportPreview, SortSpec, TableData } from '@/api/gen/types';
import { CancelError } from '@/bridge';
import { errorMessage, needsPreview } from '@/lib/errors';
import { formatDuration } from '@/lib/format';
import { readStorage, writeStorage } from '@/lib/storage';
import { buildInsertSql, hexCellEditable, sessionDialect } from '@/lib/sqlTextTools';
import { useTabActivity } from '@/lib/tabActivity';
import { DisconnectedState } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import { confirmDiscard } from '@/writes/confirmDiscard';
import { useWritePreview } from '@/writes/useWritePreview';
import { isGeneratedColumn } from '@/structure/structureSql';
import type { WorkspaceTab } from '@/store/types';
import { Slot } from '@/app/Slot';
import { LoadingSpinner } from '@/ui/buttons';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { DataGrid } from '@/grid/DataGrid';
import type { ForeignRef } from '@/grid/gridTypes';
import type { SelectionStats } from '@/grid/gridModel';
import { firstMatchingColor, loadRules, rulesKey, saveRules, type RowHighlightRule } from '@/grid/highlightRules';
import { CsvImportDialog } from './CsvImportDialog';
import { FilterBuilder, newCondition } from './FilterBuilder';
import { conditionsToWhere, referenceWhere, valuesToWhere, type FilterCondition } from './filterSql';
import { PreviewSqlDialog } from './PreviewSqlDialog';
import { RowInspector } from './RowInspector';
import { useReloadOnTableWrites } from '@/writes/useTableWrites';
import {
  addInserted,
  buildChangeSet,
  buildUpdateSql,
  duplicateOf,
  editCell,
  EMPTY_STAGED,
  mergedRows,
  pendingCount,
  toggleDelete,
  type Staged,
} from './stagedEdits';
import { TableStatusBar } from './TableStatusBar';
import { TableToolbar } from './TableToolbar';

export const PAGE_SIZE_KEY = 'brume.pageSize';
export const INSPECTOR_OPEN_KEY = 'brume.inspectorOpen';
const plural = (n: number) => (n === 1 ? '' : 's');

export function readPageSize(): number {
  const n = Number(readStorage(PAGE_SIZE_KEY));
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 200;
}

interface StructureFacts {
  refs: Record<string, ForeignRef>;
  autoIncrement: Set<string>;
  generated: Set<string>;
  triggers: number;
}
const NO_STRUCTURE: StructureFacts = { refs: {}, autoIncrement: new Set(), generated: new Set(), triggers: 0 };

// What a page load asks for: the rows shown answer one request, which may not be the latest.
const requestKey = (page: number, pageSize: number, where: string, sortJson: string, reload: number) =>
  `${page}:${pageSize}:${where}:${sortJson}:${reload}`;

export function TableDataTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const database = tab.database ?? '';
  const schema = tab.schema ?? '';
  const table = tab.table ?? '';
  const view = tab.view ?? 'data';
  const connected = useAppStore((s) => !!s.sessions[key]);
  const dialect = useAppStore((s) => s.sessions[key]?.info.kind ?? 'postgres');
  const escapes = useAppStore((s) => s.sessions[key]?.info.backslashEscapes);
  // Literals the tab writes (filters, copies) follow how this session reads strings.
  const sqlDialect = useMemo(() => sessionDialect(dialect, escapes), [dialect, escapes]);
  const favorite = useAppStore((s) => !!s.sessions[key]?.favorites.includes(`${schema}.${table}`));
  const { review, modal: reviewModal } = useWritePreview();

  const [data, setData] = useState<TableData | null>(null);
  // The request the shown rows answer, and the number of the row before its first.
  const [shown, setShown] = useState({ key: '', offset: 0 });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [pageSize, setPageSize] = useState(readPageSize);
  const [sort, setSort] = useState<SortSpec[]>([]);
  const [whereInput, setWhereInput] = useState(tab.initialWhere ?? '');
  const [where, setWhere] = useState(tab.initialWhere ?? '');
  const [reload, setReload] = useState(0);
  const [structure, setStructure] = useState<StructureFacts>(NO_STRUCTURE);
  const [staged, setStaged] = useState<Staged>(EMPTY_STAGED);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [pinned, setPinned] = useState<string[]>([]);
  const [rules, setRules] = useState<RowHighlightRule[]>(() => loadRules(rulesKey(key, database, schema, table)));
  const [inspectorOpen, setInspectorOpen] = useState(() => readStorage(INSPECTOR_OPEN_KEY) !== 'false');
  const [activeRow, setActiveRow] = useState<number | null>(null);
  const [selectedCount, setSelectedCount] = useState(0);
  const [stats, setStats] = useState<SelectionStats | null>(null);
  const [focusRequest, setFocusRequest] = useState<{ rowIndex: number; nonce: number } | null>(null);
  const [committing, setCommitting] = useState(false);
  const [previewSql, setPreviewSql] = useState<string | null>(null);
  const [csvPreview, setCsvPreview] = useState<CSVImportPreview | null>(null);
  const [builderOpen, setBuilderOpen] = useState(false);
  const [conditions, setConditions] = useState<FilterCondition[]>([]);
  const [width, setWidth] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const whereRef = useRef<HTMLInputElement>(null);

  const pending = pendingCount(staged);
  useTabActivity(tab.id, loading, pending);

  useLayoutEffect(() => {
    const el = rootRef.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    setWidth(el.clientWidth);
    return () => ro.disconnect();
  }, []);

  // Page loads; a newer request cancels the one in flight.
  const sortJson = JSON.stringify(sort);
  useEffect(() => {
    if (!connected || view !== 'data') return;
    setLoading(true);
    const call = ClientService.GetTableData(key, database, { schema, table, page, pageSize, sort: JSON.parse(sortJson), where });
    call.then(
      (d) => {
        setData(d);
        setShown({ key: requestKey(page, pageSize, where, sortJson, reload), offset: page * pageSize });
        setError(null);
        setStaged(EMPTY_STAGED);
        setLoading(false);
      },
      (err) => {
        if (err instanceof CancelError) return;
        setError(errorMessage(err));
        setLoading(false);
      },
    );
    return () => call.cancel();
  }, [connected, key, database, schema, table, view, page, pageSize, sortJson, where, reload]);

  // References, auto-increment columns and triggers, once per table and connection.
  useEffect(() => {
    if (!connected) return;
    const call = ClientService.GetTableStructure(key, database, schema, table);
    call.then(
      (st) => {
        const refs: Record<string, ForeignRef> = {};
        for (const fk of st.foreignKeys ?? []) {
          fk.columns.forEach((c, i) => {
            if (i < fk.refColumns.length) refs[c] = { refSchema: fk.refSchema, refTable: fk.refTable, refColumn: fk.refColumns[i] };
          });
        }
        setStructure({
          refs,
          autoIncrement: new Set((st.columns ?? []).filter((c) => c.autoIncrement).map((c) => c.name)),
          generated: new Set((st.columns ?? []).filter(isGeneratedColumn).map((c) => c.name)),
          triggers: st.triggers?.length ?? 0,
        });
      },
      () => setStructure(NO_STRUCTURE),
    );
    return () => call.cancel();
  }, [connected, key, database, schema, table]);

  // Another table in this tab: its own layout and rules.
  const tableKey = rulesKey(key, database, schema, table);
  const seenTable = useRef(tableKey);
  useEffect(() => {
    if (seenTable.current === tableKey) return;
    seenTable.current = tableKey;
    setHidden(new Set());
    setPinned([]);
    setRules(loadRules(tableKey));
  }, [tableKey]);
  const changeRules = useCallback(
    (next: RowHighlightRule[]) => {
      setRules(next);
      saveRules(tableKey, next);
    },
    [tableKey],
  );

  // The discard guard before anything that leaves the page.
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const guard = useCallback(async (): Promise<boolean> => {
    if (pendingRef.current === 0) return true;
    const ok = await confirmDiscard(pendingRef.current);
    if (ok) setStaged(EMPTY_STAGED);
    return ok;
  }, []);

  const applyWhere = useCallback(
    async (text: string) => {
      if (!(await guard())) return;
      setWhereInput(text);
      setWhere(text);
      setPage(0);
      setReload((n) => n + 1);
    },
    [guard],
  );

  // A reference followed into this open tab brings its WHERE.
  const nonce = tab.filterNonce;
  const seenNonce = useRef(nonce);
  useEffect(() => {
    if (nonce === seenNonce.current) return;
    seenNonce.current = nonce;
    const text = tab.initialWhere ?? '';
    setWhereInput(text);
    setWhere(text);
    setPage(0);
    setReload((n) => n + 1);
  }, [nonce, tab.initialWhere]);

  const refresh = useCallback(async () => {
    if (await guard()) setReload((n) => n + 1);
  }, [guard]);
  useReloadOnTableWrites(key, table, () => pendingRef.current > 0, () => setReload((n) => n + 1));

  const loadedRows = data?.rows ?? [];
  const columns = data?.columns ?? [];
  const merged = useMemo(() => mergedRows(loadedRows, staged, columns.length), [loadedRows, staged, columns.length]);
  const loadedCount = loadedRows.length;

  // Grid callbacks: stable between edits so the grid re-renders only what changed.
  const rowStatus = useCallback(
    (r: number) => (r >= loadedCount ? ('inserted' as const) : staged.deleted.has(r) ? ('deleted' as const) : undefined),
    [loadedCount, staged.deleted],
  );
  const isCellEdited = useCallback((r: number, c: number) => !!staged.edits.get(r)?.has(c), [staged.edits]);
  const onEditCell = useCallback((r: number, c: number, v: Cell) => setStaged((s) => editCell(s, loadedRows, r, c, v)), [loadedRows]);
  const onToggleDelete = useCallback((targets: number[]) => setStaged((s) => toggleDelete(s, loadedCount, targets)), [loadedCount]);
  const placeholder = useCallback(
    (r: number, c: number) => (r >= loadedCount && !staged.inserted[r - loadedCount]?.has(c) ? 'DEFAULT' : null),
    [loadedCount, staged.inserted],
  );

  const focusRow = useCallback((rowIndex: number) => {
    setActiveRow(rowIndex);
    setFocusRequest({ rowIndex, nonce: Date.now() + Math.random() });
  }, []);

  // Binary cells outside PostgreSQL show 0x… text that would be stored as text, and the
  // database computes generated columns: neither is edited nor copied into a new row.
  const canStage = useCallback((c: Column) => hexCellEditable(dialect, c.type) && !structure.generated.has(c.name), [dialect, structure.generated]);

  const addRow = useCallback(() => {
    if (!data?.editable) return;
    setStaged((s) => addInserted(s));
    focusRow(loadedCount + staged.inserted.length);
  }, [data?.editable, focusRow, loadedCount, staged.inserted.length]);

  const duplicateRow = useCallback(
    (r: number) => {
      if (!data?.editable || !merged[r]) return;
      setStaged((s) => addInserted(s, duplicateOf(columns, data.primaryKey ?? [], structure.autoIncrement, merged[r], (c) => canStage(c))));
      focusRow(loadedCount + staged.inserted.length);
      useAppStore.getState().toast('info', 'Row duplicated', `Review fields or press ${keyLabel('⌘S')} to commit.`);
    },
    [data, merged, columns, structure.autoIncrement, canStage, focusRow, loadedCount, staged.inserted.length],
  );

  const canEditCell = useCallback((_r: number, c: number) => !!columns[c] && canStage(columns[c]), [columns, canStage]);
  const insertSqlOf = useCallback((r: number) => buildInsertSql(sqlDialect, schema, table, columns, merged[r] ?? []), [sqlDialect, schema, table, columns, merged]);
  const updateSqlOf = useCallback(
    (r: number) => buildUpdateSql(sqlDialect, database, schema, table, columns, data?.primaryKey ?? [], merged[r] ?? []),
    [sqlDialect, database, schema, table, columns, data?.primaryKey, merged],
  );

  const followFK = useCallback(
    (ref: ForeignRef, value: string) => {
      useAppStore.getState().openTable(key, ref.refSchema || schema, ref.refTable, 'data', referenceWhere(ref.refColumn, value, sqlDialect));
    },
    [key, schema, sqlDialect],
  );
  const filterByValues = useCallback(
    (column: Column, values: Cell[] | null) => void applyWhere(valuesToWhere(column, values ?? [null], sqlDialect)),
    [applyWhere, sqlDialect],
  );

  const highlightActive = rules.some((r) => r.enabled);
  const columnIndex = useMemo(() => new Map(columns.map((c, i) => [c.name, i])), [columns]);
  const rowHighlight = useCallback((r: number) => firstMatchingColor(rules, columnIndex, merged[r] ?? []), [rules, columnIndex, merged]);

  const onSortChange = useCallback(
    async (next: SortSpec[]) => {
      if (!(await guard())) return;
      setSort(next);
      setPage(0);
    },
    [guard],
  );

  // Commit: straight through on an open connection, through the review otherwise.
  const committingRef = useRef(false);
  const commit = useCallback(async () => {
    if (!data || pendingRef.current === 0 || committingRef.current) return;
    const changeSet = buildChangeSet(data, schema, table, staged);
    const n = pendingRef.current;
    const store = useAppStore.getState();
    setPreviewSql(null);
    committingRef.current = true;
    setCommitting(true);
    try {
      let rowsAffected: number;
      let duration: number;
      try {
        const res = await ClientService.CommitChanges(key, database, changeSet);
        rowsAffected = res.result.rowsAffected;
        duration = res.result.durationMs;
        store.bumpChanges(key);
      } catch (err) {
        if (!needsPreview(err)) throw err;
        const applied = await review(key, database, { sql: '', changeSet });
        if (!applied) return;
        rowsAffected = (applied.statements ?? []).reduce((a, s) => a + s.rowsAffected, 0);
        duration = applied.durationMs;
      }
      store.toast('success', `Committed ${n} change${plural(n)}`, `${rowsAffected} row${plural(rowsAffected)} affected · ${formatDuration(duration)}`);
      setStaged(EMPTY_STAGED);
      setReload((x) => x + 1);
    } catch (err) {
      store.toast('error', 'Commit failed — nothing was changed', errorMessage(err));
    } finally {
      committingRef.current = false;
      setCommitting(false);
    }
  }, [data, schema, table, staged, key, database, review]);

  const previewChanges = useCallback(async () => {
    if (!data || pendingRef.current === 0) return;
    try {
      const statements = await ClientService.PreviewChanges(key, database, buildChangeSet(data, schema, table, staged));
      setPreviewSql((statements ?? []).map((s) => `${s};`).join('\n'));
    } catch (err) {
      useAppStore.getState().toast('error', 'Cannot build changes', errorMessage(err));
    }
  }, [data, key, database, schema, table, staged]);

  // Tab commands and shortcuts.
  const commands = useRef({ commit, refresh });
  commands.current = { commit, refresh };
  useEffect(() => {
    const store = useAppStore.getState();
    store.registerCommands(tab.id, {
      commit: () => void commands.current.commit(),
      run: () => void commands.current.refresh(),
      refresh: () => void commands.current.refresh(),
      pendingChanges: () => pendingRef.current,
    });
    return () => useAppStore.getState().unregisterCommands(tab.id);
  }, [tab.id]);

  const toggleInspector = useCallback(() => {
    setInspectorOpen((open) => {
      writeStorage(INSPECTOR_OPEN_KEY, String(!open));
      return !open;
    });
  }, []);
  useEffect(() => {
    if (!active || view !== 'data') return;
    const onKey = (e: KeyboardEvent) => {
      const mod = e.metaKey || e.ctrlKey;
      if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        whereRef.current?.focus();
        whereRef.current?.select();
      } else if (mod && e.altKey && (e.key.toLowerCase() === 'i' || e.code === 'KeyI')) {
        e.preventDefault();
        toggleInspector();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, view, toggleInspector]);

  const setView = useCallback(
    async (next: 'data' | 'structure', section?: string) => {
      if (next === 'structure' && !(await guard())) return;
      useAppStore.getState().updateTab(tab.id, { view: next, section });
    },
    [guard, tab.id],
  );

  const exportAs = useCallback(
    async (format: 'csv' | 'json' | 'sql') => {
      const store = useAppStore.getState();
      try {
        const path = await ClientService.ExportTable(key, database, { schema, table, page: 0, pageSize: 0, sort, where }, format);
        if (path) store.toast('success', `Exported ${table}`, path);
      } catch (err) {
        store.toast('error', 'Export failed', errorMessage(err));
      }
    },
    [key, database, schema, table, sort, where],
  );
  const pickCsv = useCallback(async () => {
    try {
      const preview = await ClientService.PickCSVForImport(key, database, schema, table);
      if (preview?.filePath) setCsvPreview(preview);
    } catch (err) {
      if (!/cancel/i.test(errorMessage(err))) useAppStore.getState().toast('error', 'Could not read CSV', errorMessage(err));
    }
  }, [key, database, schema, table]);
  const openSqlFile = useCallback(async () => {
    try {
      const text = await ClientService.PickSQLFile();
      if (text) useAppStore.getState().openQuery(key, text, `Import · ${table}`);
    } catch (err) {
      if (!/cancel/i.test(errorMessage(err))) useAppStore.getState().toast('error', 'Could not open SQL file', errorMessage(err));
    }
  }, [key, table]);
  const suffix = where ? ' (filtered)' : '';
  const ioItems: PopupMenuEntry[] = [
    { label: `Export table as CSV${suffix}`, onSelect: () => void exportAs('csv') },
    { label: `Export table as JSON${suffix}`, onSelect: () => void exportAs('json') },
    { label: `Export table as SQL${suffix}`, onSelect: () => void exportAs('sql') },
    'separator',
    { label: 'Import CSV into table…', onSelect: () => void pickCsv() },
    { label: 'Open SQL file in Query…', onSelect: () => void openSqlFile() },
  ];

  if (!connected) {
    return (
      <DisconnectedState icon={<PlugZap className="size-5" />} sessionKey={key}>
        {`This tab's connection was closed. Reconnect to keep browsing ${table}.`}
      </DisconnectedState>
    );
  }

  const inspectedRow = activeRow !== null && activeRow < merged.length ? activeRow : null;
  const resetKey = requestKey(page, pageSize, where, sortJson, reload);
  // Until the rows of the latest request come, the grid shows (and numbers) those it has.
  const busy = loading || shown.key !== resetKey;

  return (
    <div ref={rootRef} className="flex h-full min-h-0 flex-col bg-canvas">
      <TableToolbar
        table={table}
        view={view}
        width={width}
        favorite={favorite}
        columns={columns}
        whereInput={whereInput}
        whereApplied={where !== ''}
        whereRef={whereRef}
        builderOpen={builderOpen}
        loaded={!!data}
        editable={!!data?.editable}
        loading={loading}
        triggers={structure.triggers}
        inspectorOpen={inspectorOpen}
        hidden={hidden}
        pinned={pinned}
        rules={rules}
        ioItems={ioItems}
        onView={(v) => void setView(v)}
        onFavorite={() => void useAppStore.getState().toggleFavorite(key, schema, table)}
        onWhereInput={setWhereInput}
        onWhereApply={() => void applyWhere(whereInput.trim())}
        onWhereClear={async () => {
          if (where && !(await guard())) return;
          setWhereInput('');
          if (where) {
            setWhere('');
            setPage(0);
            setReload((n) => n + 1);
          }
        }}
        onToggleBuilder={() => {
          if (!builderOpen && conditions.length === 0 && columns.length) setConditions([newCondition(columns)]);
          setBuilderOpen(!builderOpen);
        }}
        onTriggers={() => void setView('structure', 'triggers')}
        onAddRow={addRow}
        onRefresh={() => void refresh()}
        onToggleInspector={toggleInspector}
        onToggleHide={(name) => {
          const next = new Set(hidden);
          if (next.has(name)) next.delete(name);
          else {
            next.add(name);
            setPinned((p) => p.filter((x) => x !== name));
          }
          setHidden(next);
        }}
        onTogglePin={(name) => {
          setPinned((p) => (p.includes(name) ? p.filter((x) => x !== name) : [...p, name]));
          setHidden((h) => {
            if (!h.has(name)) return h;
            const next = new Set(h);
            next.delete(name);
            return next;
          });
        }}
        onShowAll={() => setHidden(new Set())}
        onUnpinAll={() => setPinned([])}
        onRules={changeRules}
      />
      {view === 'structure' ? (
        <div className="min-h-0 flex-1">
          <Slot name="TableStructureView" tab={tab} active={active} />
        </div>
      ) : (
        <>
          {builderOpen && (
            <FilterBuilder
              columns={columns}
              conditions={conditions}
              onChange={setConditions}
              onApply={(list) => void applyWhere(conditionsToWhere(list, columns, sqlDialect))}
            />
          )}
          <div className="relative flex min-h-0 flex-1">
            {loading && data && <div className="absolute inset-x-0 top-0 z-10 h-0.5 animate-pulse bg-accent" />}
            <div className="min-w-0 flex-1">
              {error ? (
                <div className="p-4">
                  <div role="alert" className="rounded-lg bg-rose-500/10 p-3 font-mono text-sm whitespace-pre-wrap text-rose-400 ring-1 ring-rose-500/30 light:text-rose-700">
                    {error}
                  </div>
                </div>
              ) : !data ? (
                <div className="flex h-full items-center justify-center">
                  <LoadingSpinner className="size-5" />
                </div>
              ) : (
                <DataGrid
                  columns={columns}
                  rows={merged}
                  rowOffset={shown.offset}
                  busy={busy}
                  editable={data.editable}
                  sortMode="server"
                  sort={sort}
                  onSortChange={onSortChange}
                  rowStatus={rowStatus}
                  isCellEdited={isCellEdited}
                  onEditCell={onEditCell}
                  onToggleDelete={onToggleDelete}
                  onActiveRowChange={setActiveRow}
                  onSelectionChange={setSelectedCount}
                  onSelectionStatsChange={setStats}
                  hiddenColumns={hidden}
                  pinnedColumns={pinned}
                  onToggleHideColumn={(name) => setHidden((h) => new Set(h).add(name))}
                  onTogglePinColumn={(name) => setPinned((p) => (p.includes(name) ? p.filter((x) => x !== name) : [...p, name]))}
                  onShowAllColumns={() => setHidden(new Set())}
                  foreignKeys={structure.refs}
                  onFollowFK={followFK}
                  onFilterByValues={filterByValues}
                  onInspectRow={(r) => {
                    setActiveRow(r);
                    if (!inspectorOpen) toggleInspector();
                  }}
                  onDuplicateRow={duplicateRow}
                  canEditCell={canEditCell}
                  buildInsertSql={insertSqlOf}
                  buildUpdateSql={updateSqlOf}
                  rowHighlight={highlightActive ? rowHighlight : undefined}
                  placeholder={placeholder}
                  selectionResetKey={resetKey}
                  scrollResetKey={`${page}:${pageSize}:${where}:${sortJson}`}
                  focusRowRequest={focusRequest}
                  empty={where ? 'No rows match this filter' : 'This table is empty'}
                />
              )}
            </div>
            {inspectorOpen && data && (
              <RowInspector
                rowIndex={inspectedRow}
                displayRowNumber={inspectedRow !== null && inspectedRow < loadedCount ? shown.offset + inspectedRow + 1 : null}
                rowStatus={inspectedRow === null ? undefined : rowStatus(inspectedRow)}
                columns={columns}
                row={inspectedRow === null ? null : merged[inspectedRow]}
                baseRow={inspectedRow !== null && inspectedRow < loadedCount ? loadedRows[inspectedRow] : null}
                editable={data.editable}
                canEditColumn={(c) => canEditCell(0, c)}
                foreignKeys={structure.refs}
                isCellEdited={(c) => inspectedRow !== null && isCellEdited(inspectedRow, c)}
                onEditCell={(c, v) => inspectedRow !== null && onEditCell(inspectedRow, c, v)}
                onFollowFK={followFK}
                onDuplicateRow={() => inspectedRow !== null && duplicateRow(inspectedRow)}
                onToggleDelete={() => inspectedRow !== null && onToggleDelete([inspectedRow])}
                buildInsertSql={() => (inspectedRow === null ? '' : insertSqlOf(inspectedRow))}
                onClose={() => {
                  setInspectorOpen(false);
                  writeStorage(INSPECTOR_OPEN_KEY, 'false');
                }}
              />
            )}
          </div>
          <TableStatusBar
            data={error ? null : data}
            page={page}
            pageSize={pageSize}
            offset={shown.offset}
            pending={pending}
            committing={committing}
            selectedCount={selectedCount}
            stats={stats}
            anyDeleted={staged.deleted.size > 0}
            onPreview={() => void previewChanges()}
            onDiscard={() => void guard()}
            onCommit={() => void commit()}
            onPageSize={async (n) => {
              if (!(await guard())) return;
              setPageSize(n);
              setPage(0);
              writeStorage(PAGE_SIZE_KEY, String(n));
            }}
            onPage={async (n) => {
              if (await guard()) setPage(n);
            }}
          />
        </>
      )}
      {previewSql !== null && (
        <PreviewSqlDialog
          title={`${pending} pending change${plural(pending)} to ${table}`}
          sql={previewSql}
          dialect={dialect}
          committing={committing}
          onClose={() => setPreviewSql(null)}
          onCommit={() => void commit()}
        />
      )}
      {csvPreview && (
        <CsvImportDialog
          preview={csvPreview}
          table={table}
          sessionKey={key}
          database={database}
          review={review}
          onClose={() => setCsvPreview(null)}
          onImported={() => setReload((n) => n + 1)}
        />
      )}
      {reviewModal}
    </div>
  );
}
