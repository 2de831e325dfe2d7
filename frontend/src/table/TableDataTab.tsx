import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { PlugZap } from 'lucide-react';
import type { Cell, Column } from '@/api/gen/types';
import { Slot } from '@/app/Slot';
import type { SelectionStats } from '@/grid/gridModel';
import type { ForeignRef } from '@/grid/gridTypes';
import { sessionDialect } from '@/lib/sqlTextTools';
import { useTabActivity } from '@/lib/tabActivity';
import { DisconnectedState } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { useWritePreview } from '@/writes/useWritePreview';
import { FilterBuilder, useFilterBuilder } from './FilterBuilder';
import { conditionsToWhere, referenceWhere, valuesToWhere } from './filterSql';
import { TableDialogs } from './TableDialogs';
import { TableGridPane } from './TableGridPane';
import { TableStatusBar } from './TableStatusBar';
import { TableToolbar } from './TableToolbar';
import { useColumnView } from './useColumnView';
import { useCommitChanges } from './useCommitChanges';
import { useStagedRows } from './useStagedRows';
import { useInspectorOpen, useTableCommands, useTableShortcuts } from './useTableKeys';
import { useTableIo } from './useTableIo';
import { useTablePage } from './useTablePage';
import { useTableStructure } from './useTableStructure';

export function TableDataTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const database = tab.database ?? '';
  const schema = tab.schema ?? '';
  const table = tab.table ?? '';
  const view = tab.view ?? 'data';
  const at = useMemo(() => ({ key, database, schema, table }), [key, database, schema, table]);
  const connected = useAppStore((s) => !!s.sessions[key]);
  const dialect = useAppStore((s) => s.sessions[key]?.info.kind ?? 'postgres');
  const escapes = useAppStore((s) => s.sessions[key]?.info.backslashEscapes);
  // Literals the tab writes (filters, copies) follow how this session reads strings.
  const sqlDialect = useMemo(() => sessionDialect(dialect, escapes), [dialect, escapes]);
  const favorite = useAppStore((s) => !!s.sessions[key]?.favorites.includes(`${schema}.${table}`));
  const { review, modal: reviewModal } = useWritePreview();

  const page = useTablePage(tab, at, connected && view === 'data');
  const { data, where, guard, applyWhere } = page;
  useTabActivity(tab.id, page.loading, page.pending);
  const structure = useTableStructure(at, connected);
  const [activeRow, setActiveRow] = useState<number | null>(null);
  const [selectedCount, setSelectedCount] = useState(0);
  const [stats, setStats] = useState<SelectionStats | null>(null);
  const [focusRequest, setFocusRequest] = useState<{ rowIndex: number; nonce: number } | null>(null);
  const focusRow = useCallback((rowIndex: number) => {
    setActiveRow(rowIndex);
    setFocusRequest({ rowIndex, nonce: Date.now() + Math.random() });
  }, []);
  const rows = useStagedRows({ at, data, staged: page.staged, setStaged: page.setStaged, structure, dialect, sqlDialect, focusRow });
  const columnView = useColumnView(at, rows.columns, rows.merged);
  const io = useTableIo(at, page.sort, where);
  const { staged, setStaged, reloadNow, pendingRef } = page;
  const { commit, ...commits } = useCommitChanges({ at, data, staged, setStaged, pending: pendingRef, reloadNow, review });
  const inspector = useInspectorOpen();
  const whereRef = useRef<HTMLInputElement>(null);
  useTableCommands(tab.id, { commit, refresh: page.refresh, pending: page.pendingRef });
  useTableShortcuts(active && view === 'data', whereRef, inspector.toggle);

  const [width, setWidth] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = rootRef.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    setWidth(el.clientWidth);
    return () => ro.disconnect();
  }, []);
  const builder = useFilterBuilder(rows.columns);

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
  const setView = async (next: 'data' | 'structure', section?: string) => {
    if (next === 'structure' && !(await guard())) return;
    useAppStore.getState().updateTab(tab.id, { view: next, section });
  };

  if (!connected) {
    return (
      <DisconnectedState icon={<PlugZap className="size-5" />} sessionKey={key}>
        {`This tab's connection was closed. Reconnect to keep browsing ${table}.`}
      </DisconnectedState>
    );
  }

  const { columns } = rows;
  return (
    <div ref={rootRef} className="flex h-full min-h-0 flex-col bg-canvas">
      <TableToolbar
        table={table}
        view={view}
        width={width}
        favorite={favorite}
        columns={columns}
        whereInput={page.whereInput}
        whereApplied={where !== ''}
        whereRef={whereRef}
        builderOpen={builder.open}
        loaded={!!data}
        editable={!!data?.editable}
        loading={page.loading}
        triggers={structure.triggers}
        inspectorOpen={inspector.open}
        hidden={columnView.hidden}
        pinned={columnView.pinned}
        rules={columnView.rules}
        ioItems={io.ioItems}
        onView={(v) => void setView(v)}
        onFavorite={() => void useAppStore.getState().toggleFavorite(key, schema, table)}
        onWhereInput={page.setWhereInput}
        onWhereApply={() => void applyWhere(page.whereInput.trim())}
        onWhereClear={() => void page.clearWhere()}
        onToggleBuilder={builder.toggle}
        onTriggers={() => void setView('structure', 'triggers')}
        onAddRow={rows.addRow}
        onRefresh={() => void page.refresh()}
        onToggleInspector={inspector.toggle}
        onToggleHide={columnView.toggleHide}
        onTogglePin={columnView.togglePin}
        onShowAll={columnView.showAll}
        onUnpinAll={columnView.unpinAll}
        onRules={columnView.changeRules}
      />
      {view === 'structure' ? (
        <div className="min-h-0 flex-1">
          <Slot name="TableStructureView" tab={tab} active={active} />
        </div>
      ) : (
        <>
          {builder.open && (
            <FilterBuilder
              columns={columns}
              conditions={builder.conditions}
              onChange={builder.setConditions}
              onApply={(list) => void applyWhere(conditionsToWhere(list, columns, sqlDialect))}
            />
          )}
          <TableGridPane
            page={page}
            rows={rows}
            view={columnView}
            inspector={inspector}
            structure={structure}
            activeRow={activeRow}
            setActiveRow={setActiveRow}
            focusRequest={focusRequest}
            onSelectionChange={setSelectedCount}
            onSelectionStats={setStats}
            onFollowFK={followFK}
            onFilterByValues={filterByValues}
          />
          <TableStatusBar
            data={page.error ? null : data}
            page={page.page}
            pageSize={page.pageSize}
            offset={page.offset}
            pending={page.pending}
            committing={commits.committing}
            selectedCount={selectedCount}
            stats={stats}
            anyDeleted={page.staged.deleted.size > 0}
            onPreview={() => void commits.previewChanges()}
            onDiscard={() => void guard()}
            onCommit={() => void commit()}
            onPageSize={(n) => void page.changePageSize(n)}
            onPage={(n) => void page.changePage(n)}
          />
        </>
      )}
      <TableDialogs
        at={at}
        dialect={dialect}
        pending={page.pending}
        committing={commits.committing}
        previewSql={commits.previewSql}
        onClosePreview={commits.closePreview}
        onCommit={() => void commit()}
        csvPreview={io.csvPreview}
        onCloseCsv={io.closeCsv}
        onImported={reloadNow}
        review={review}
        reviewModal={reviewModal}
      />
    </div>
  );
}
