import type { KeyboardEvent as ReactKeyboardEvent, RefObject } from 'react';
import { copyAndToast, copyRowsAsTsv } from './gridClipboard';
import { rangeOf, type Row } from './gridModel';
import type { DataGridProps } from './gridTypes';
import type { GridEditing } from './useGridEditing';
import { NO_SELECTION, type GridSelection } from './useGridSelection';

const MOVE_KEYS = ['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'PageDown', 'PageUp', 'Tab'];

export interface KeyMove {
  // Position in the shown order and index in the shown columns.
  at: number;
  col: number;
  // Whether the move goes up or down (and so moves or extends the selection).
  vertical: boolean;
}

// Where a move key takes the active cell from (at, col), kept inside rowCount × colCount.
export function keyMove(
  key: string,
  keys: { mod: boolean; shift: boolean },
  from: { at: number; col: number },
  rowCount: number,
  colCount: number,
  pageRows: number,
): KeyMove {
  const { at, col } = from;
  let np = at;
  let nc = col;
  if (key === 'ArrowDown') np = keys.mod ? rowCount - 1 : at + 1;
  else if (key === 'ArrowUp') np = keys.mod ? 0 : at - 1;
  else if (key === 'PageDown') np = at + pageRows;
  else if (key === 'PageUp') np = at - pageRows;
  else if (key === 'ArrowRight') nc = keys.mod ? colCount - 1 : col + 1;
  else if (key === 'ArrowLeft') nc = keys.mod ? 0 : col - 1;
  else if (key === 'Tab') nc = keys.shift ? col - 1 : col + 1;
  np = Math.max(0, Math.min(rowCount - 1, np));
  nc = Math.max(0, Math.min(colCount - 1, nc));
  const vertical = key !== 'Tab' && (np !== at || key.startsWith('Page') || key === 'ArrowDown' || key === 'ArrowUp');
  return { at: np, col: nc, vertical };
}

interface KeyboardInput {
  scrollRef: RefObject<HTMLDivElement | null>;
  props: DataGridProps;
  rowHeight: number;
  // A dialog, menu or editor is open over the grid: it has the keys.
  covered: boolean;
  rows: readonly Row[];
  order: number[];
  position: Int32Array;
  cols: number[];
  sel: Pick<GridSelection, 'active' | 'anchor' | 'selected' | 'setAnchor' | 'setSelected' | 'moveTo'>;
  edit: Pick<GridEditing, 'openViewerOrEdit' | 'openViewer'>;
}

// The grid's keys while it has the focus: moving and selecting, opening the editor or the
// viewer, deleting, copying and selecting all.
export function useGridKeyboard(k: KeyboardInput) {
  const { scrollRef, order, position, cols, sel, edit } = k;
  const { active, anchor, selected } = sel;
  const pageRows = () => {
    const h = scrollRef.current?.clientHeight || 300;
    return Math.max(1, Math.floor(h / k.rowHeight) - 2);
  };

  const onMove = (e: ReactKeyboardEvent, mod: boolean) => {
    if (order.length === 0 || cols.length === 0) return;
    e.preventDefault();
    if (!active) {
      sel.moveTo(order[0], cols[0]);
      sel.setAnchor(order[0]);
      return;
    }
    const from = { at: Math.max(0, position[active.r]), col: Math.max(0, cols.indexOf(active.c)) };
    const to = keyMove(e.key, { mod, shift: e.shiftKey }, from, order.length, cols.length, pageRows());
    const r = order[to.at];
    if (to.vertical) {
      if (e.shiftKey) {
        const start = anchor ?? active.r;
        if (anchor === null) sel.setAnchor(start);
        sel.setSelected(new Set(rangeOf(order, position, start, r)));
      } else {
        sel.setAnchor(r);
        sel.setSelected(NO_SELECTION);
      }
    }
    sel.moveTo(r, cols[to.col]);
  };

  return (e: ReactKeyboardEvent) => {
    if (k.covered || e.target !== scrollRef.current) return;
    const mod = e.metaKey || e.ctrlKey;
    const key = e.key;
    if (MOVE_KEYS.includes(key)) return onMove(e, mod);
    const { editable, onToggleDelete } = k.props;
    if ((key === 'Enter' || key === 'F2') && active) {
      e.preventDefault();
      edit.openViewerOrEdit(active.r, active.c);
    } else if (key === ' ' && active) {
      e.preventDefault();
      edit.openViewer(active.r, active.c);
    } else if (key === 'Escape') {
      sel.setSelected(NO_SELECTION);
    } else if ((key === 'Backspace' || key === 'Delete') && editable && onToggleDelete) {
      e.preventDefault();
      const targets = selected.size ? order.filter((r) => selected.has(r)) : active ? [active.r] : [];
      if (targets.length) onToggleDelete(targets);
    } else if (mod && key.toLowerCase() === 'c' && !e.altKey) {
      e.preventDefault();
      if (selected.size > 1) {
        copyRowsAsTsv(cols, order.filter((r) => selected.has(r)).map((r) => k.rows[r]));
      } else if (active) {
        void copyAndToast(k.rows[active.r]?.[active.c] ?? 'NULL', 'Copied value');
      }
    } else if (mod && key.toLowerCase() === 'a' && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      sel.setSelected(new Set(order));
    }
  };
}
