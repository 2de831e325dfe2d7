import { memo, useCallback, useMemo, useRef, useState } from 'react';
import { useGridDensity } from '@/lib/gridDensity';
import { GridHeader } from './GridHeader';
import { GridMenu } from './GridMenu';
import { GridBody } from './GridBody';
import { columnFacts, HEADER_HEIGHT, rowHeightOf } from './gridModel';
import type { DataGridProps } from './gridTypes';
import { useLatest, useResetOn } from './gridHooks';
import { useColumnLayout } from './useColumnLayout';
import { useGridEditing } from './useGridEditing';
import { useGridKeyboard } from './useGridKeyboard';
import { useGridOrder } from './useGridOrder';
import { useGridRows, useRowPainting } from './useGridPainting';
import { useGridPointer, type GridMenuState } from './useGridPointer';
import { useGridSelection } from './useGridSelection';
import { ValueViewerDialog } from './ValueViewerDialog';
import './grid.css';

export const DataGrid = memo(function DataGrid(props: DataGridProps) {
  const { columns, rows, sortMode = 'none' } = props;
  const density = useGridDensity();
  const rowHeight = rowHeightOf(density);
  const scrollRef = useRef<HTMLDivElement>(null);
  const latest = useLatest(props);

  const namesKey = useMemo(() => columns.map((c) => c.name).join('\u0001'), [columns]);
  const facts = useMemo(() => columnFacts(columns), [columns]);
  const [menu, setMenu] = useState<GridMenuState | null>(null);
  useResetOn(namesKey, () => setMenu(null));

  const sorting = useGridOrder({ columns, rows, facts, namesKey, sortMode, props: latest, serverSort: props.sort });
  const { order, position, clientSort, sortCol } = sorting;
  const { cols, layout, onResizeStart, onResizeReset } = useColumnLayout({
    scrollRef,
    columns,
    rows,
    facts,
    namesKey,
    rowHeight,
    hidden: props.hiddenColumns,
    pinned: props.pinnedColumns,
    foreignKeys: props.foreignKeys,
    followsFK: !!props.onFollowFK,
  });
  const windowRows = useGridRows(scrollRef, order.length, rowHeight);

  const focusGrid = useCallback(() => {
    requestAnimationFrame(() => scrollRef.current?.focus({ preventScroll: true }));
  }, []);
  const sel = useGridSelection({
    scrollRef,
    props: latest,
    virtualizer: windowRows.virtualizer,
    columns,
    rows,
    namesKey,
    resetKey: props.selectionResetKey,
    focusNonce: props.focusRowRequest?.nonce,
    order,
    position,
    cols,
    layout,
  });
  const edit = useGridEditing({ props: latest, rows, facts, namesKey, order, position, cols, moveTo: sel.moveTo, focusGrid });
  const { active, selected } = sel;
  const { editor } = edit;

  const covered = !!(editor || edit.viewer || menu);
  const onKeyDown = useGridKeyboard({ scrollRef, props, rowHeight, covered, rows, order, position, cols, sel, edit });
  const { openViewerOrEdit } = edit;
  const pointer = useGridPointer({ scrollRef, props: latest, columns, rows, cols, layout, sel, openViewerOrEdit, openMenu: setMenu });
  const onHeaderMenu = useCallback((c: number, x: number, y: number) => setMenu({ kind: 'header', c, x, y }), []);
  const onUnpin = useCallback((name: string) => latest.current.onTogglePinColumn?.(name), [latest]);
  const closeMenu = useCallback(() => {
    setMenu(null);
    focusGrid();
  }, [focusGrid]);

  const { shown, slotRows, registerRow } = useRowPainting({
    scrollRef,
    rows: windowRows,
    props,
    rowHeight,
    layout,
    order,
    scrollReset: `${String(props.scrollResetKey ?? '')}|${clientSort ? `${clientSort.column}:${clientSort.desc}` : ''}`,
    active,
    selected,
    editor,
  });

  if (columns.length === 0) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-fg-subtle">{props.empty ?? 'No columns'}</div>
    );
  }

  return (
    <div className="relative flex h-full min-h-0 flex-col">
      <div
        ref={scrollRef}
        role="grid"
        aria-busy={!!props.busy}
        aria-rowcount={order.length + 1}
        aria-colcount={cols.length}
        aria-multiselectable
        tabIndex={0}
        data-density={density}
        className="relative min-h-0 flex-1 overflow-auto bg-[var(--surface-results)] outline-none"
        onKeyDown={onKeyDown}
        {...pointer}
      >
        <GridBody
          columns={columns}
          facts={facts}
          layout={layout}
          rowHeight={rowHeight}
          totalHeight={windowRows.virtualizer.getTotalSize()}
          shown={shown}
          slotRows={slotRows}
          registerRow={registerRow}
          editor={editor}
          onCommit={edit.commitEditor}
          onCancel={edit.cancelEditor}
          header={
            <GridHeader
              columns={columns}
              facts={facts}
              layout={layout}
              activeCol={active ? active.c : -1}
              sortCol={sortCol ? sortCol.c : -1}
              sortDesc={!!sortCol?.desc}
              sortable={sortMode !== 'none'}
              selectedCount={selected.size}
              rowCount={order.length}
              pinned={props.pinnedColumns ?? []}
              canUnpin={!!props.onTogglePinColumn}
              onSelectAll={sel.onSelectAll}
              onHeaderClick={sorting.onHeaderClick}
              onHeaderMenu={onHeaderMenu}
              onUnpin={onUnpin}
              onResizeStart={onResizeStart}
              onResizeReset={onResizeReset}
            />
          }
        />
        {order.length === 0 && (
          <div className="pointer-events-none absolute inset-x-0 flex justify-center text-sm text-fg-subtle" style={{ top: HEADER_HEIGHT + 48 }}>
            {props.empty ?? 'No rows'}
          </div>
        )}
      </div>
      {edit.viewer && (
        <ValueViewerDialog
          column={columns[edit.viewer.c].name}
          type={columns[edit.viewer.c].type}
          value={rows[edit.viewer.r]?.[edit.viewer.c] ?? null}
          editable={edit.viewer.editable}
          onClose={edit.closeViewer}
          onSave={edit.saveViewer}
        />
      )}
      {menu && (
        <GridMenu
          menu={menu}
          onClose={closeMenu}
          cell={{ props: latest.current, columns, facts, rows, targetsFor: sel.targetsFor, startEdit: edit.startEdit, openViewer: edit.openViewer }}
          header={{
            props: latest.current,
            columns,
            order,
            rows,
            shownCount: cols.length,
            sortMode,
            sortCol,
            applySort: sorting.applySort,
            resetWidth: onResizeReset,
            density,
          }}
        />
      )}
    </div>
  );
});
