import { useCallback } from 'react';
import type { Column, Cell } from '@/api/gen/types';
import { DataGrid } from '@/grid/DataGrid';
import type { SelectionStats } from '@/grid/gridModel';
import type { ForeignRef } from '@/grid/gridTypes';
import { LoadingSpinner } from '@/ui/buttons';
import { RowInspector } from './RowInspector';
import type { useColumnView } from './useColumnView';
import type { useInspectorOpen } from './useTableKeys';
import type { useTablePage } from './useTablePage';
import type { StructureFacts } from './useTableStructure';
import type { useStagedRows } from './useStagedRows';

export interface TableGridPaneProps {
  page: ReturnType<typeof useTablePage>;
  rows: ReturnType<typeof useStagedRows>;
  view: ReturnType<typeof useColumnView>;
  inspector: ReturnType<typeof useInspectorOpen>;
  structure: StructureFacts;
  activeRow: number | null;
  setActiveRow: (row: number | null) => void;
  focusRequest: { rowIndex: number; nonce: number } | null;
  onSelectionChange: (count: number) => void;
  onSelectionStats: (stats: SelectionStats | null) => void;
  onFollowFK: (ref: ForeignRef, value: string) => void;
  onFilterByValues: (column: Column, values: Cell[] | null) => void;
}

// The page's rows in the grid (or its error, or a spinner before the first page), and the
// inspector of the active row beside it.
export function TableGridPane(p: TableGridPaneProps) {
  const { page, rows, view, inspector, structure, setActiveRow } = p;
  const { data, where } = page;
  const { open: inspectorOpen, toggle: toggleInspector } = inspector;
  const onInspectRow = useCallback(
    (r: number) => {
      setActiveRow(r);
      if (!inspectorOpen) toggleInspector();
    },
    [setActiveRow, inspectorOpen, toggleInspector],
  );
  const inspected = p.activeRow !== null && p.activeRow < rows.merged.length ? p.activeRow : null;
  const loaded = inspected !== null && inspected < rows.loadedCount ? inspected : null;

  return (
    <div className="relative flex min-h-0 flex-1">
      {page.loading && data && <div className="absolute inset-x-0 top-0 z-10 h-0.5 animate-pulse bg-accent" />}
      <div className="min-w-0 flex-1">
        {page.error ? (
          <div className="p-4">
            <div role="alert" className="rounded-lg bg-rose-500/10 p-3 font-mono text-sm whitespace-pre-wrap text-rose-400 ring-1 ring-rose-500/30 light:text-rose-700">
              {page.error}
            </div>
          </div>
        ) : !data ? (
          <div className="flex h-full items-center justify-center">
            <LoadingSpinner className="size-5" />
          </div>
        ) : (
          <DataGrid
            columns={rows.columns}
            rows={rows.merged}
            rowOffset={page.offset}
            busy={page.busy}
            editable={data.editable}
            sortMode="server"
            sort={page.sort}
            onSortChange={page.changeSort}
            rowStatus={rows.rowStatus}
            isCellEdited={rows.isCellEdited}
            onEditCell={rows.onEditCell}
            onToggleDelete={rows.onToggleDelete}
            onActiveRowChange={setActiveRow}
            onSelectionChange={p.onSelectionChange}
            onSelectionStatsChange={p.onSelectionStats}
            hiddenColumns={view.hidden}
            pinnedColumns={view.pinned}
            onToggleHideColumn={view.hide}
            onTogglePinColumn={view.pinToggle}
            onShowAllColumns={view.showAll}
            foreignKeys={structure.refs}
            onFollowFK={p.onFollowFK}
            onFilterByValues={p.onFilterByValues}
            onInspectRow={onInspectRow}
            onDuplicateRow={rows.duplicateRow}
            canEditCell={rows.canEditCell}
            buildInsertSql={rows.insertSqlOf}
            buildUpdateSql={rows.updateSqlOf}
            rowHighlight={view.rowHighlight}
            placeholder={rows.placeholder}
            selectionResetKey={page.resetKey}
            scrollResetKey={page.scrollResetKey}
            focusRowRequest={p.focusRequest}
            empty={where ? 'No rows match this filter' : 'This table is empty'}
          />
        )}
      </div>
      {inspectorOpen && data && (
        <RowInspector
          rowIndex={inspected}
          displayRowNumber={loaded !== null ? page.offset + loaded + 1 : null}
          rowStatus={inspected === null ? undefined : rows.rowStatus(inspected)}
          columns={rows.columns}
          row={inspected === null ? null : rows.merged[inspected]}
          baseRow={loaded !== null ? rows.loadedRows[loaded] : null}
          editable={data.editable}
          canEditColumn={(c) => rows.canEditCell(0, c)}
          foreignKeys={structure.refs}
          isCellEdited={(c) => inspected !== null && rows.isCellEdited(inspected, c)}
          onEditCell={(c, v) => inspected !== null && rows.onEditCell(inspected, c, v)}
          onFollowFK={p.onFollowFK}
          onDuplicateRow={() => inspected !== null && rows.duplicateRow(inspected)}
          onToggleDelete={() => inspected !== null && rows.onToggleDelete([inspected])}
          buildInsertSql={() => (inspected === null ? '' : rows.insertSqlOf(inspected))}
          onClose={inspector.close}
        />
      )}
    </div>
  );
}
