import { useCallback, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import type { Column } from '@/api/gen/types';
import type { Row } from './gridModel';
import type { DataGridProps, RowLayout } from './gridTypes';
import type { GridSelection } from './useGridSelection';

export type GridMenuState = { kind: 'cell'; r: number; c: number; x: number; y: number } | { kind: 'header'; c: number; x: number; y: number };

interface PointerInput {
  scrollRef: RefObject<HTMLDivElement | null>;
  props: RefObject<DataGridProps>;
  columns: Column[];
  rows: readonly Row[];
  cols: number[];
  layout: RowLayout;
  sel: Pick<GridSelection, 'active' | 'selected' | 'setActive' | 'selectOnly' | 'clickCell'>;
  openViewerOrEdit: (r: number, c: number) => void;
  openMenu: (menu: GridMenuState) => void;
}

// The grid body's mouse handlers. They sit on the body, not the rows (which the painter
// fills), and find the cell from the element under the pointer (data-r / data-c).
export function useGridPointer(p: PointerInput) {
  const { scrollRef, props, columns, rows, cols, sel } = p;
  const { active } = sel;

  const cellAt = (target: EventTarget): { r: number; c: number; number: boolean; fk: boolean } | null => {
    const el = (target as HTMLElement).closest?.('[data-r],[data-rownum]') as HTMLElement | null;
    if (!el) return null;
    if (el.dataset.rownum !== undefined) {
      const c = active && cols.includes(active.c) ? active.c : cols[0];
      return { r: Number(el.dataset.rownum), c, number: true, fk: false };
    }
    const fk = !!(target as HTMLElement).closest?.('[data-fk]');
    return { r: Number(el.dataset.r), c: Number(el.dataset.c), number: false, fk };
  };

  const followFK = (r: number, c: number) => {
    const current = props.current;
    const ref = current.foreignKeys?.[columns[c].name];
    const value = rows[r]?.[c];
    if (ref && current.onFollowFK && value !== null && value !== undefined) current.onFollowFK(ref, value);
  };

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    const hit = cellAt(e.target);
    if (!hit || hit.c === undefined) return;
    if (hit.fk || ((e.metaKey || e.ctrlKey) && !hit.number && p.layout.fkTitle[hit.c] && !e.shiftKey)) {
      e.preventDefault();
      sel.setActive({ r: hit.r, c: hit.c });
      followFK(hit.r, hit.c);
      return;
    }
    if (e.shiftKey) e.preventDefault();
    sel.clickCell(hit.r, hit.c, e, hit.number);
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    const hit = cellAt(e.target);
    if (!hit || hit.number || hit.fk) return;
    p.openViewerOrEdit(hit.r, hit.c);
  };

  const onContextMenu = (e: ReactMouseEvent) => {
    const hit = cellAt(e.target);
    if (!hit || hit.c === undefined) return;
    e.preventDefault();
    if (hit.number && !sel.selected.has(hit.r)) sel.selectOnly(hit.r);
    sel.setActive({ r: hit.r, c: hit.c });
    p.openMenu({ kind: 'cell', r: hit.r, c: hit.c, x: e.clientX, y: e.clientY });
  };

  // Row hover: both halves of the row under the pointer carry data-hover.
  const setHover = useCallback(
    (row: Element | null) => {
      const el = scrollRef.current;
      if (!el || row?.hasAttribute('data-hover')) return;
      for (const old of el.querySelectorAll('[data-hover]')) old.removeAttribute('data-hover');
      const slot = row?.getAttribute('data-slot');
      if (slot) for (const half of el.querySelectorAll(`[data-slot="${slot}"]`)) half.setAttribute('data-hover', '');
    },
    [scrollRef],
  );
  const onMouseOver = (e: ReactMouseEvent) => setHover((e.target as HTMLElement).closest?.('[data-slot]') ?? null);
  const onMouseLeave = () => setHover(null);

  return { onMouseDown, onDoubleClick, onContextMenu, onMouseOver, onMouseLeave };
}
