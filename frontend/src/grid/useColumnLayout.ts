import { useCallback, useId, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import type { Column } from '@/api/gen/types';
import { buildRowLayout } from './gridLayout';
import { columnOrder, initialWidths, MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH, spreadWidths, type ColumnFacts, type Row } from './gridModel';
import type { DataGridProps, RowLayout } from './gridTypes';
import { useResetOn } from './gridHooks';

interface ColumnLayoutInput {
  scrollRef: RefObject<HTMLDivElement | null>;
  columns: Column[];
  rows: readonly Row[];
  facts: ColumnFacts[];
  namesKey: string;
  rowHeight: number;
  hidden: DataGridProps['hiddenColumns'];
  pinned: DataGridProps['pinnedColumns'];
  foreignKeys: DataGridProps['foreignKeys'];
  followsFK: boolean;
}

// The columns shown, their order and widths (fitted to the grid's width, resizable by hand).
export function useColumnLayout(p: ColumnLayoutInput) {
  const { scrollRef, columns, rows, facts, namesKey, rowHeight, foreignKeys, followsFK } = p;
  const [customWidths, setCustomWidths] = useState<Record<string, number>>({});
  const [containerWidth, setContainerWidth] = useState(0);
  useResetOn(namesKey, () => setCustomWidths({}));

  // Initial widths follow the column names only, not the rows.
  const baseWidths = useRef<{ key: string; widths: number[] }>({ key: '', widths: [] });
  if (baseWidths.current.key !== namesKey) baseWidths.current = { key: namesKey, widths: initialWidths(columns, rows, facts) };

  const { order: cols, pinnedCount } = useMemo(() => columnOrder(columns, p.hidden, p.pinned), [columns, p.hidden, p.pinned]);
  const pinnedId = `${useId()}-pin`;
  const layout = useMemo<RowLayout>(
    () =>
      buildRowLayout({
        columns,
        facts,
        cols,
        pinnedCount,
        widths: spreadWidths(
          cols.map((c) => customWidths[c] ?? baseWidths.current.widths[c] ?? 120),
          containerWidth,
        ),
        rowHeight,
        foreignKeys,
        followsFK,
        pinnedId,
      }),
    [cols, pinnedCount, customWidths, containerWidth, columns, facts, foreignKeys, followsFK, rowHeight, pinnedId],
  );

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    setContainerWidth(el.clientWidth);
    const ro = new ResizeObserver(() => setContainerWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [scrollRef]);

  const widthOf = useCallback((c: number) => customWidths[c] ?? baseWidths.current.widths[c] ?? 120, [customWidths]);
  const onResizeStart = useCallback(
    (c: number, e: ReactMouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const startX = e.clientX;
      const i = layout.cols.indexOf(c);
      const start = i >= 0 ? layout.widths[i] : widthOf(c);
      const move = (ev: MouseEvent) => {
        const w = Math.max(MIN_COLUMN_WIDTH, Math.min(MAX_COLUMN_WIDTH, Math.round(start + ev.clientX - startX)));
        setCustomWidths((prev) => ({ ...prev, [c]: w }));
      };
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        document.body.style.cursor = '';
      };
      document.body.style.cursor = 'col-resize';
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    },
    [layout, widthOf],
  );
  const onResizeReset = useCallback((c: number) => {
    setCustomWidths((prev) => {
      const { [c]: _, ...rest } = prev;
      return rest;
    });
  }, []);

  return { cols, layout, onResizeStart, onResizeReset };
}
