import type { CSSProperties, ReactNode } from 'react';
import type { Column } from '@/api/gen/types';
import { HEADER_HEIGHT, type ColumnFacts } from './gridModel';
import { GridRow } from './GridRow';
import { GridStrips } from './GridStrips';
import type { RowLayout } from './gridTypes';
import { InlineCellEditor, type EditDirection } from './InlineCellEditor';
import type { SlotRow } from './rowPainter';
import type { EditorState } from './useGridEditing';

export interface GridBodyProps {
  columns: Column[];
  facts: ColumnFacts[];
  layout: RowLayout;
  rowHeight: number;
  // The height of the header and every row together.
  totalHeight: number;
  shown: readonly number[];
  slotRows: [number, SlotRow][];
  registerRow: (part: 'main' | 'pinned', slot: number, el: HTMLElement | null) => void;
  editor: EditorState | null;
  onCommit: (value: string | null, direction: EditDirection) => void;
  onCancel: () => void;
  header: ReactNode;
}

// The grid's content under its scroll: the header, the slots' rows (their pinned halves in one
// sticky column), the strips a fast scroll writes into, and the column lines.
export function GridBody(p: GridBodyProps) {
  const { layout, shown, rowHeight, editor } = p;
  // The rows' height, under the header.
  const bodyHeight = Math.max(0, p.totalHeight - HEADER_HEIGHT);
  const renderRow = ([slot, s]: [number, SlotRow], part: 'main' | 'pinned') => {
    const editing = s.editorCol >= 0 ? editor : null;
    const editorPinned = editing ? layout.cols.indexOf(editing.c) < layout.pinnedCount : false;
    const editorHere = editing && editorPinned === (part === 'pinned') ? editing : null;
    return (
      <GridRow
        key={slot}
        part={part}
        shown={shown}
        slot={slot}
        height={rowHeight}
        layout={layout}
        register={p.registerRow}
        editorCol={editorHere ? editorHere.c : -1}
        editor={
          editorHere ? (
            <InlineCellEditor
              initial={editorHere.initial}
              colType={p.columns[editorHere.c].type}
              numeric={p.facts[editorHere.c].numeric}
              onCommit={p.onCommit}
              onCancel={p.onCancel}
            />
          ) : null
        }
      />
    );
  };

  return (
    <div className="relative" style={{ height: p.totalHeight, width: layout.totalWidth, minWidth: '100%' }}>
      {p.header}
      {/* The row numbers and pinned columns of every row, in one sticky column. */}
      <div
        className={`brume-grid-pins${layout.pinnedCount ? ' brume-grid-pin-edge' : ''}`}
        style={{ width: layout.pinnedWidth, height: bodyHeight }}
      >
        {p.slotRows.map((slot) => renderRow(slot, 'pinned'))}
        <GridStrips part="pinned" layout={layout} shown={shown} rowHeight={rowHeight} />
      </div>
      {p.slotRows.map((slot) => renderRow(slot, 'main'))}
      <GridStrips part="main" layout={layout} shown={shown} rowHeight={rowHeight} />
      {shown.map((i) => (
        <div
          key={layout.cols[i]}
          aria-hidden
          className="brume-grid-sep"
          style={
            {
              left: layout.pinnedWidth + layout.lefts[i] + layout.widths[i] - 1,
              top: HEADER_HEIGHT,
              height: bodyHeight,
              '--row-h': `${rowHeight}px`,
            } as CSSProperties
          }
        />
      ))}
    </div>
  );
}
