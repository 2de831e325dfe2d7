import { useCallback, useEffect, useEffectEvent, useState, type RefObject } from 'react';
import type { Virtualizer } from '@tanstack/react-virtual';
import type { Column } from '@/api/gen/types';
import { rangeOf, selectionStats, type Row } from './gridModel';
import { revealColumn } from './gridScroll';
import type { DataGridProps, RowLayout } from './gridTypes';
import { useResetOn } from './gridHooks';

export interface Active {
  r: number;
  c: number;
}
export interface ClickKeys {
  shiftKey: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
}

export type GridSelection = ReturnType<typeof useGridSelection>;

export const NO_SELECTION: ReadonlySet<number> = new Set();

interface SelectionInput {
  scrollRef: RefObject<HTMLDivElement | null>;
  props: RefObject<DataGridProps>;
  virtualizer: Virtualizer<HTMLDivElement, Element>;
  columns: Column[];
  rows: readonly Row[];
  namesKey: string;
  resetKey: unknown;
  focusNonce: number | undefined;
  order: number[];
  position: Int32Array;
  cols: number[];
  layout: RowLayout;
}

// The active cell, the selected rows (by row index) and the anchor of a range, how clicks
// change them, and what the caller hears of them.
export function useGridSelection(p: SelectionInput) {
  const { scrollRef, props, virtualizer, columns, rows, order, position, cols, layout } = p;
  const [active, setActive] = useState<Active | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<number>>(NO_SELECTION);
  const [anchor, setAnchor] = useState<number | null>(null);
  const clear = () => {
    setActive(null);
    setSelected(NO_SELECTION);
    setAnchor(null);
  };
  useResetOn(p.namesKey, clear);
  useResetOn(p.resetKey, clear);

  // Keep hidden columns from holding the active cell.
  useEffect(() => {
    if (active && !cols.includes(active.c) && cols.length) setActive({ r: active.r, c: cols[0] });
  }, [cols, active]);

  // Reports to the caller.
  const activeRow = active && active.r < rows.length ? active.r : null;
  useEffect(() => props.current.onActiveRowChange?.(activeRow), [activeRow, props]);
  useEffect(() => props.current.onSelectionChange?.(selected.size), [selected, props]);
  const statsColumn = active && cols.includes(active.c) ? active.c : cols[0];
  useEffect(() => {
    const report = props.current.onSelectionStatsChange;
    if (!report) return;
    if (selected.size < 2 || statsColumn === undefined) return report(null);
    report(selectionStats(rows, selected, statsColumn, columns[statsColumn].name));
  }, [selected, statsColumn, rows, columns, props]);

  const moveTo = useCallback(
    (r: number, c: number) => {
      setActive({ r, c });
      const at = position[r];
      if (at >= 0) virtualizer.scrollToIndex(at, { align: 'auto' });
      revealColumn(scrollRef.current, layout, c);
    },
    [position, virtualizer, layout, scrollRef],
  );

  // A focus request makes its row active at the first shown column; only a new request does,
  // not the rows or columns changing under an old one.
  const onFocusRequest = useEffectEvent(() => {
    const req = props.current.focusRowRequest;
    if (!req || cols.length === 0) return;
    const at = position[req.rowIndex];
    if (at === undefined || at < 0) return;
    setActive({ r: req.rowIndex, c: cols[0] });
    setAnchor(req.rowIndex);
    setSelected(NO_SELECTION);
    virtualizer.scrollToIndex(at, { align: 'auto' });
    requestAnimationFrame(() => {
      virtualizer.scrollToIndex(at, { align: 'auto' });
      scrollRef.current?.focus({ preventScroll: true });
    });
  });
  useEffect(() => onFocusRequest(), [p.focusNonce]);

  const clickCell = useCallback(
    (r: number, c: number, e: ClickKeys, fromNumber = false) => {
      const mod = e.metaKey || e.ctrlKey;
      if (e.shiftKey) {
        const from = anchor ?? active?.r ?? r;
        const range = rangeOf(order, position, from, r);
        setSelected((prev) => (mod ? new Set([...prev, ...range]) : new Set(range)));
        if (anchor === null) setAnchor(from);
      } else if (mod) {
        setSelected((prev) => {
          const next = new Set(prev);
          if (next.size === 0 && active && active.r !== r) next.add(active.r);
          if (next.has(r)) next.delete(r);
          else next.add(r);
          return next;
        });
      } else {
        setAnchor(r);
        setSelected(fromNumber ? new Set([r]) : NO_SELECTION);
      }
      setActive({ r, c });
    },
    [anchor, active, order, position],
  );

  // The rows a row's command applies to: the selection when the row is in it, else the row.
  const targetsFor = useCallback(
    (r: number) => (selected.size > 1 && selected.has(r) ? order.filter((x) => selected.has(x)) : [r]),
    [selected, order],
  );

  // A row number's context menu acts on its row alone unless the row is in the selection.
  const selectOnly = useCallback((r: number) => {
    setSelected(new Set([r]));
    setAnchor(r);
  }, []);

  const onSelectAll = useCallback(() => {
    setSelected((prev) => (order.length > 0 && prev.size === order.length ? NO_SELECTION : new Set(order)));
  }, [order]);

  return { active, setActive, selected, setSelected, anchor, setAnchor, moveTo, clickCell, targetsFor, selectOnly, onSelectAll };
}
