import {
  memo,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import { getCoreRowModel, getSortedRowModel, useReactTable, type ColumnDef, type SortingState } from '@tanstack/react-table';
import { defaultRangeExtractor, useVirtualizer, type VirtualItem } from '@tanstack/react-virtual';
import type { Cell } from '@/api/gen/types';
import { useGridDensity } from '@/lib/gridDensity';
import { prettyJson } from '@/lib/sqlTextTools';
import { PopupMenu } from '@/ui/PopupMenu';
import { copyAndToast, copyRowsAsTsv } from './gridClipboard';
import { GridHeader } from './GridHeader';
import { cellMenuItems, headerMenuItems } from './gridMenus';
import {
  columnFacts,
  columnOrder,
  compareCells,
  HEADER_HEIGHT,
  identityOrder,
  initialWidths,
  MAX_COLUMN_WIDTH,
  MIN_COLUMN_WIDTH,
  nextSort,
  positionsOf,
  rangeOf,
  ROW_NUMBER_WIDTH,
  rowHeightOf,
  selectionStats,
  spreadWidths,
  type Row,
  type SortState,
} from './gridModel';
import { buildRowLayout } from './gridLayout';
import { GridRow } from './GridRow';
import { paintRow, type PaintMode, type PaintScope, type SlotRow } from './rowPainter';
import { GridStrips } from './GridStrips';
import { paintStrips } from './stripPainter';
import { observeScrollLeft } from './gridScroll';
import { useRowWindow } from './useRowWindow';
import type { DataGridProps, RowLayout } from './gridTypes';
import { InlineCellEditor, type EditDirection } from './InlineCellEditor';
import { ValueViewerDialog } from './ValueViewerDialog';
import './grid.css';

interface Active {
  r: number;
  c: number;
}
type Menu = { kind: 'cell'; r: number; c: number; x: number; y: number } | { kind: 'header'; c: number; x: number; y: number };

const NO_SELECTION: ReadonlySet<number> = new Set();

// Rows rendered past each edge of the view, so that a scroll shown before the page catches up
// finds rows there.
const ROW_OVERSCAN = 14;
// The rows in view (indexes in the window), without the overscan.
type InView = { startIndex: number; endIndex: number };

export const DataGrid = memo(function DataGrid(props: DataGridProps) {
  const { columns, rows, rowOffset = 0, editable = false, sortMode = 'none' } = props;
  const density = useGridDensity();
  const rowHeight = rowHeightOf(density);
  const scrollRef = useRef<HTMLDivElement>(null);

  const namesKey = useMemo(() => columns.map((c) => c.name).join('\u0001'), [columns]);
  const facts = useMemo(() => columnFacts(columns), [columns]);

  // Grid state.
  const [active, setActive] = useState<Active | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<number>>(NO_SELECTION);
  const [anchor, setAnchor] = useState<number | null>(null);
  const [clientSort, setClientSort] = useState<SortState>(null);
  const [customWidths, setCustomWidths] = useState<Record<string, number>>({});
  const [editor, setEditor] = useState<{ r: number; c: number; initial: string } | null>(null);
  const [viewer, setViewer] = useState<{ r: number; c: number; editable: boolean } | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [containerWidth, setContainerWidth] = useState(0);

  // Initial widths follow the column names only, not the rows.
  const baseWidths = useRef<{ key: string; widths: number[] }>({ key: '', widths: [] });
  if (baseWidths.current.key !== namesKey) baseWidths.current = { key: namesKey, widths: initialWidths(columns, rows, facts) };

  const [seenKey, setSeenKey] = useState(namesKey);
  if (seenKey !== namesKey) {
    setSeenKey(namesKey);
    setCustomWidths({});
    setClientSort(null);
    setActive(null);
    setSelected(NO_SELECTION);
    setAnchor(null);
    setEditor(null);
    setViewer(null);
    setMenu(null);
  }
  const [seenReset, setSeenReset] = useState(props.selectionResetKey);
  if (seenReset !== props.selectionResetKey) {
    setSeenReset(props.selectionResetKey);
    setSelected(NO_SELECTION);
    setActive(null);
    setAnchor(null);
  }

  // Row model: TanStack's core and sorted models; the order is a list of row indexes.
  const columnDefs = useMemo<ColumnDef<Row>[]>(
    () =>
      columns.map((_, i) => ({
        id: String(i),
        accessorFn: (row: Row) => row[i],
        sortingFn: (a, b) => compareCells(a.original[i], b.original[i], facts[i].numeric),
      })),
    [columns, facts],
  );
  const sorting = useMemo<SortingState>(
    () => (sortMode === 'client' && clientSort ? [{ id: String(clientSort.column), desc: clientSort.desc }] : []),
    [sortMode, clientSort],
  );
  const table = useReactTable<Row>({
    data: rows as Row[],
    columns: columnDefs,
    state: { sorting },
    getCoreRowModel: getCoreRowModel(),
    getSortedRowModel: getSortedRowModel(),
    manualSorting: sortMode !== 'client',
  });
  // Row objects are built only for a client sort; unsorted, the order is the rows' own.
  const sortedRows = sorting.length ? table.getRowModel().rows : null;
  const order = useMemo(() => (sortedRows ? sortedRows.map((r) => r.index) : identityOrder(rows.length)), [sortedRows, rows]);
  const position = useMemo(() => positionsOf(order, rows.length), [order, rows.length]);

  // Column layout.
  const { order: cols, pinnedCount } = useMemo(
    () => columnOrder(columns, props.hiddenColumns, props.pinnedColumns),
    [columns, props.hiddenColumns, props.pinnedColumns],
  );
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
        foreignKeys: props.foreignKeys,
        followsFK: !!props.onFollowFK,
        pinnedId,
      }),
    [cols, pinnedCount, customWidths, containerWidth, columns, facts, props.foreignKeys, props.onFollowFK, rowHeight, pinnedId],
  );

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    setContainerWidth(el.clientWidth);
    const ro = new ResizeObserver(() => setContainerWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Rows. A scroll that only moves the window writes the rows scrolled in without rendering
  // (see windowMoved below); what the last render committed is all it needs.
  const committed = useRef<((items: VirtualItem[], visible: InView | null) => boolean) | null>(null);
  const virtualizer = useRowWindow(
    {
      count: order.length,
      getScrollElement: () => scrollRef.current,
      estimateSize: () => rowHeight,
      overscan: ROW_OVERSCAN,
      paddingStart: HEADER_HEIGHT,
      scrollPaddingStart: HEADER_HEIGHT,
    },
    (v) => !!committed.current?.(v.getVirtualItems(), v.range),
  );

  // Scrolling columns: only those in view and one beside it each way are rendered, with the
  // active cell's and the editor's, which the keyboard and editing need wherever they are.
  const keepCols = [active?.c, editor?.c];
  const columnVirtualizer = useVirtualizer({
    horizontal: true,
    count: layout.cols.length - layout.pinnedCount,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => layout.widths[layout.pinnedCount + i] ?? 0,
    // The keys change with the layout, so that widths are read afresh when it changes.
    getItemKey: useCallback((i: number) => `${layout.cols[layout.pinnedCount + i]}`, [layout]),
    overscan: 1,
    paddingStart: layout.pinnedWidth,
    observeElementOffset: observeScrollLeft,
    rangeExtractor: (range) => {
      const list = defaultRangeExtractor(range);
      for (const c of keepCols) {
        const i = c === undefined ? -1 : layout.cols.indexOf(c) - layout.pinnedCount;
        if (i >= 0 && !list.includes(i)) list.push(i);
      }
      return list.sort((a, b) => a - b);
    },
  });

  // A density change keeps the first visible row in view.
  const lastHeight = useRef(rowHeight);
  useLayoutEffect(() => {
    if (lastHeight.current === rowHeight) return;
    const el = scrollRef.current;
    const previous = lastHeight.current;
    lastHeight.current = rowHeight;
    virtualizer.measure();
    if (el) el.scrollTop = (el.scrollTop / previous) * rowHeight;
  }, [rowHeight, virtualizer]);

  // A new order or filter starts at the top; so does a sort made here.
  const scrollReset = `${String(props.scrollResetKey ?? '')}|${clientSort ? `${clientSort.column}:${clientSort.desc}` : ''}`;
  const lastScrollReset = useRef(scrollReset);
  useLayoutEffect(() => {
    if (lastScrollReset.current === scrollReset) return;
    lastScrollReset.current = scrollReset;
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [scrollReset]);

  // Keep hidden columns from holding the active cell or the editor.
  useEffect(() => {
    if (active && !cols.includes(active.c) && cols.length) setActive({ r: active.r, c: cols[0] });
    if (editor && !cols.includes(editor.c)) setEditor(null);
  }, [cols, active, editor]);

  // Reports to the caller.
  const activeRow = active && active.r < rows.length ? active.r : null;
  const cb = useRef(props);
  cb.current = props;
  useEffect(() => cb.current.onActiveRowChange?.(activeRow), [activeRow]);
  useEffect(() => cb.current.onSelectionChange?.(selected.size), [selected]);
  const statsColumn = active && cols.includes(active.c) ? active.c : cols[0];
  useEffect(() => {
    const report = cb.current.onSelectionStatsChange;
    if (!report) return;
    if (selected.size < 2 || statsColumn === undefined) return report(null);
    report(selectionStats(rows, selected, statsColumn, columns[statsColumn].name));
  }, [selected, statsColumn, rows, columns]);

  // Moving around.
  const focusGrid = useCallback(() => {
    requestAnimationFrame(() => scrollRef.current?.focus({ preventScroll: true }));
  }, []);

  const revealColumn = useCallback(
    (c: number) => {
      const el = scrollRef.current;
      const i = layout.cols.indexOf(c);
      if (!el || i < 0 || i < layout.pinnedCount) return;
      let left = ROW_NUMBER_WIDTH;
      for (let k = 0; k < i; k++) left += layout.widths[k];
      const pinnedWidth = layout.widths.slice(0, layout.pinnedCount).reduce((a, b) => a + b, 0);
      const visibleLeft = el.scrollLeft + ROW_NUMBER_WIDTH + pinnedWidth;
      const right = left + layout.widths[i];
      if (left < visibleLeft) el.scrollLeft = left - ROW_NUMBER_WIDTH - pinnedWidth;
      else if (right > el.scrollLeft + el.clientWidth) el.scrollLeft = right - el.clientWidth;
    },
    [layout],
  );

  const moveTo = useCallback(
    (r: number, c: number) => {
      setActive({ r, c });
      const p = position[r];
      if (p >= 0) virtualizer.scrollToIndex(p, { align: 'auto' });
      revealColumn(c);
    },
    [position, virtualizer, revealColumn],
  );

  // A focus request makes its row active at the first shown column.
  const focusNonce = props.focusRowRequest?.nonce;
  useEffect(() => {
    const req = cb.current.focusRowRequest;
    if (!req || cols.length === 0) return;
    const p = position[req.rowIndex];
    if (p === undefined || p < 0) return;
    setActive({ r: req.rowIndex, c: cols[0] });
    setAnchor(req.rowIndex);
    setSelected(NO_SELECTION);
    virtualizer.scrollToIndex(p, { align: 'auto' });
    requestAnimationFrame(() => {
      virtualizer.scrollToIndex(p, { align: 'auto' });
      scrollRef.current?.focus({ preventScroll: true });
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusNonce]);

  // Editing.
  const startEdit = useCallback(
    (r: number, c: number) => {
      const p = cb.current;
      if (!p.editable || p.rowStatus?.(r) === 'deleted') return;
      if (p.canEditCell && !p.canEditCell(r, c)) return setViewer({ r, c, editable: false });
      const value = rows[r]?.[c] ?? null;
      if (value && (value.length > 120 || value.includes('\n') || prettyJson(value) !== null || facts[c].json)) {
        return setViewer({ r, c, editable: true });
      }
      setEditor({ r, c, initial: value ?? '' });
    },
    [rows, facts],
  );

  const openViewerOrEdit = useCallback(
    (r: number, c: number) => {
      if (cb.current.editable) startEdit(r, c);
      else setViewer({ r, c, editable: false });
    },
    [startEdit],
  );

  const stage = useCallback(
    (r: number, c: number, value: Cell) => {
      const current = rows[r]?.[c] ?? null;
      if (value !== current) cb.current.onEditCell?.(r, c, value);
    },
    [rows],
  );

  const commitEditor = useCallback(
    (value: Cell, direction: EditDirection) => {
      if (!editor) return;
      stage(editor.r, editor.c, value);
      setEditor(null);
      if (direction === 'down') {
        const p = Math.min(order.length - 1, position[editor.r] + 1);
        if (p >= 0) moveTo(order[p], editor.c);
      } else if (direction === 'right') {
        const i = Math.min(cols.length - 1, cols.indexOf(editor.c) + 1);
        moveTo(editor.r, cols[i]);
      }
      focusGrid();
    },
    [editor, stage, order, position, cols, moveTo, focusGrid],
  );

  // Selection and clicks.
  const clickCell = useCallback(
    (r: number, c: number, e: { shiftKey: boolean; metaKey: boolean; ctrlKey: boolean }, fromNumber = false) => {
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

  const targetsFor = useCallback(
    (r: number) => (selected.size > 1 && selected.has(r) ? order.filter((x) => selected.has(x)) : [r]),
    [selected, order],
  );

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

  const followFK = useCallback(
    (r: number, c: number) => {
      const p = cb.current;
      const ref = p.foreignKeys?.[columns[c].name];
      const value = rows[r]?.[c];
      if (ref && p.onFollowFK && value !== null && value !== undefined) p.onFollowFK(ref, value);
    },
    [columns, rows],
  );

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    const hit = cellAt(e.target);
    if (!hit || hit.c === undefined) return;
    if (hit.fk || ((e.metaKey || e.ctrlKey) && !hit.number && layout.fkTitle[hit.c] && !e.shiftKey)) {
      e.preventDefault();
      setActive({ r: hit.r, c: hit.c });
      followFK(hit.r, hit.c);
      return;
    }
    if (e.shiftKey) e.preventDefault();
    clickCell(hit.r, hit.c, e, hit.number);
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    const hit = cellAt(e.target);
    if (!hit || hit.number || hit.fk) return;
    openViewerOrEdit(hit.r, hit.c);
  };

  const onContextMenu = (e: ReactMouseEvent) => {
    const hit = cellAt(e.target);
    if (!hit || hit.c === undefined) return;
    e.preventDefault();
    if (hit.number && !selected.has(hit.r)) {
      setSelected(new Set([hit.r]));
      setAnchor(hit.r);
    }
    setActive({ r: hit.r, c: hit.c });
    setMenu({ kind: 'cell', r: hit.r, c: hit.c, x: e.clientX, y: e.clientY });
  };

  // Keyboard.
  const pageRows = () => {
    const h = scrollRef.current?.clientHeight || 300;
    return Math.max(1, Math.floor(h / rowHeight) - 2);
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (editor || viewer || menu) return;
    if (e.target !== scrollRef.current) return;
    const mod = e.metaKey || e.ctrlKey;
    const key = e.key;
    const isMove = ['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight', 'PageDown', 'PageUp', 'Tab'].includes(key);
    if (isMove) {
      if (order.length === 0 || cols.length === 0) return;
      e.preventDefault();
      if (!active) {
        moveTo(order[0], cols[0]);
        setAnchor(order[0]);
        return;
      }
      const p = Math.max(0, position[active.r]);
      const ci = Math.max(0, cols.indexOf(active.c));
      let np = p;
      let nc = ci;
      if (key === 'ArrowDown') np = mod ? order.length - 1 : p + 1;
      else if (key === 'ArrowUp') np = mod ? 0 : p - 1;
      else if (key === 'PageDown') np = p + pageRows();
      else if (key === 'PageUp') np = p - pageRows();
      else if (key === 'ArrowRight') nc = mod ? cols.length - 1 : ci + 1;
      else if (key === 'ArrowLeft') nc = mod ? 0 : ci - 1;
      else if (key === 'Tab') nc = e.shiftKey ? ci - 1 : ci + 1;
      np = Math.max(0, Math.min(order.length - 1, np));
      nc = Math.max(0, Math.min(cols.length - 1, nc));
      const r = order[np];
      const vertical = np !== p || key.startsWith('Page') || key === 'ArrowDown' || key === 'ArrowUp';
      if (vertical && key !== 'Tab') {
        if (e.shiftKey) {
          const from = anchor ?? active.r;
          if (anchor === null) setAnchor(from);
          setSelected(new Set(rangeOf(order, position, from, r)));
        } else {
          setAnchor(r);
          setSelected(NO_SELECTION);
        }
      }
      moveTo(r, cols[nc]);
      return;
    }
    if ((key === 'Enter' || key === 'F2') && active) {
      e.preventDefault();
      openViewerOrEdit(active.r, active.c);
    } else if (key === ' ' && active) {
      e.preventDefault();
      setViewer({ r: active.r, c: active.c, editable: false });
    } else if (key === 'Escape') {
      setSelected(NO_SELECTION);
    } else if ((key === 'Backspace' || key === 'Delete') && editable && props.onToggleDelete) {
      e.preventDefault();
      const targets = selected.size ? order.filter((r) => selected.has(r)) : active ? [active.r] : [];
      if (targets.length) props.onToggleDelete(targets);
    } else if (mod && key.toLowerCase() === 'c' && !e.altKey) {
      e.preventDefault();
      if (selected.size > 1) {
        copyRowsAsTsv(cols, order.filter((r) => selected.has(r)).map((r) => rows[r]));
      } else if (active) {
        void copyAndToast(rows[active.r]?.[active.c] ?? 'NULL', 'Copied value');
      }
    } else if (mod && key.toLowerCase() === 'a' && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      setSelected(new Set(order));
    }
  };

  // Header actions.
  const sortCol = useMemo(() => {
    if (sortMode === 'client') return clientSort ? { c: clientSort.column, desc: clientSort.desc } : null;
    if (sortMode === 'server' && props.sort?.length) {
      const c = columns.findIndex((col) => col.name === props.sort![0].column);
      return c >= 0 ? { c, desc: props.sort[0].desc } : null;
    }
    return null;
  }, [sortMode, clientSort, props.sort, columns]);

  const applySort = useCallback(
    (next: SortState) => {
      if (sortMode === 'client') setClientSort(next);
      else if (sortMode === 'server') {
        cb.current.onSortChange?.(next ? [{ column: columns[next.column].name, desc: next.desc }] : []);
      }
    },
    [sortMode, columns],
  );

  const onHeaderClick = useCallback(
    (c: number) => {
      if (sortMode === 'none') return;
      applySort(nextSort(sortCol ? { column: sortCol.c, desc: sortCol.desc } : null, c));
    },
    [sortMode, sortCol, applySort],
  );

  const onHeaderMenu = useCallback((c: number, x: number, y: number) => setMenu({ kind: 'header', c, x, y }), []);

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

  const onUnpin = useCallback((name: string) => cb.current.onTogglePinColumn?.(name), []);
  const cancelEditor = useCallback(() => {
    setEditor(null);
    focusGrid();
  }, [focusGrid]);

  // Row hover: both halves of the row under the pointer carry data-hover.
  const setHover = useCallback((row: Element | null) => {
    const el = scrollRef.current;
    if (!el || row?.hasAttribute('data-hover')) return;
    for (const old of el.querySelectorAll('[data-hover]')) old.removeAttribute('data-hover');
    const slot = row?.getAttribute('data-slot');
    if (slot) for (const half of el.querySelectorAll(`[data-slot="${slot}"]`)) half.setAttribute('data-hover', '');
  }, []);
  const onMouseOver = (e: ReactMouseEvent) => setHover((e.target as HTMLElement).closest?.('[data-slot]') ?? null);

  const onSelectAll = useCallback(() => {
    setSelected((prev) => (order.length > 0 && prev.size === order.length ? NO_SELECTION : new Set(order)));
  }, [order]);

  // The same list while the same columns are in view, so that rows that stay are not redrawn.
  const shownKey = columnVirtualizer.getVirtualIndexes().join(',');
  const shown = useMemo(
    () => (shownKey ? shownKey.split(',').map((i) => Number(i) + layout.pinnedCount) : []),
    [shownKey, layout.pinnedCount],
  );

  // Rows' elements by slot, and what they are to show: written after each render, so that
  // scrolling renders no rows, only writes the rows that changed slots.
  const rowEls = useRef(new Map<string, HTMLElement>());
  const moves = useRef(0);
  const windowStart = useRef(0);
  const stripsShown = useRef(false);
  const registerRow = useCallback((part: 'main' | 'pinned', slot: number, el: HTMLElement | null) => {
    if (el) rowEls.current.set(part + slot, el);
    else rowEls.current.delete(part + slot);
  }, []);
  const { isCellEdited, placeholder } = props;
  const paintScope = useMemo<PaintScope>(
    () => ({ layout, shown, isCellEdited, placeholder }),
    [layout, shown, isCellEdited, placeholder],
  );
  // Keyed by slot: a row scrolled in takes over the elements of the row that scrolled out,
  // while rows that stay keep their slot (the indexes in the window are contiguous, so their
  // remainders are distinct). Slot order keeps each row element where it is in the document.
  const virtualItems = virtualizer.getVirtualItems();
  const slotCount = Math.max(1, virtualItems.length);
  const slotRowOf = (item: VirtualItem): [number, SlotRow] => {
    const r = order[item.index];
    const status = props.rowStatus?.(r);
    const isSelected = selected.has(r);
    return [
      item.index % slotCount,
      {
        rowIndex: r,
        position: item.index,
        top: item.start,
        row: rows[r],
        rowNumber: status === 'inserted' ? '+' : status === 'deleted' ? '−' : String(rowOffset + item.index + 1),
        status,
        selected: isSelected,
        activeCol: active && active.r === r ? active.c : -1,
        highlight: !status && !isSelected ? props.rowHighlight?.(r) : undefined,
        editorCol: editor && editor.r === r ? editor.c : -1,
      },
    ];
  };
  const slotRows = [...virtualItems].sort((a, b) => (a.index % slotCount) - (b.index % slotCount)).map(slotRowOf);
  // Writes the slots. With the rows in view given (a fast move), those out of view are held
  // and those in view are written fast, their texts into the strips (see rowPainter); the
  // return says whether any slot was left short of its row in full.
  const paintSlots = (list: [number, SlotRow][], visible: InView | null = null) => {
    let pending = false;
    const lines: (SlotRow | null)[] = [];
    let top = 0;
    for (const [slot, s] of list) {
      const inView = !!visible && s.position >= visible.startIndex && s.position <= visible.endIndex;
      const mode: PaintMode = !visible ? 'full' : inView ? 'fast' : 'hold';
      const main = rowEls.current.get('main' + slot);
      const pinned = rowEls.current.get('pinned' + slot);
      const mainState = main ? paintRow(main, 'main', s, paintScope, mode) : 'full';
      const pinnedState = pinned ? paintRow(pinned, 'pinned', s, paintScope, mode) : 'full';
      if (mainState === 'fast' || pinnedState === 'fast') {
        const k = s.position - visible!.startIndex;
        while (lines.length < k) lines.push(null);
        lines[k] = s;
        top = s.top - k * rowHeight;
      }
      pending ||= mainState !== 'full' || pinnedState !== 'full';
    }
    // The strips are looked up only while they have something to show or to take down.
    const strips = lines.length || stripsShown.current ? scrollRef.current?.querySelectorAll<HTMLElement>('[data-strip]') : null;
    if (strips) {
      paintStrips(strips, lines, top, paintScope);
      stripsShown.current = lines.length > 0;
    }
    return pending;
  };
  // Whether a new window can be written into this render's elements: as many slots, and no
  // editor, which is rendered inside its row's slot. A move further than the overscan reaches
  // (a fast scroll, whose rows are replaced before they are read) holds the rows out of view
  // and shows those in view through the strips; all are written in full once a frame has
  // passed without the window moving (a newer move takes the turn over).
  const windowMoved = (next: VirtualItem[], visible: InView | null) => {
    if (next.length !== virtualItems.length || editor) return false;
    const turn = ++moves.current;
    const start = next[0]?.index ?? 0;
    const far = Math.abs(start - windowStart.current) > ROW_OVERSCAN;
    windowStart.current = start;
    if (paintSlots(next.map(slotRowOf), far ? visible : null)) {
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          if (moves.current === turn) committed.current?.(virtualizer.getVirtualItems(), null);
        }),
      );
    }
    return true;
  };
  useLayoutEffect(() => {
    windowStart.current = virtualItems[0]?.index ?? 0;
    paintSlots(slotRows);
    committed.current = windowMoved;
  });

  if (columns.length === 0) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-fg-subtle">{props.empty ?? 'No columns'}</div>
    );
  }

  // The rows' height, under the header.
  const bodyHeight = Math.max(0, virtualizer.getTotalSize() - HEADER_HEIGHT);
  const viewerValue = viewer ? (rows[viewer.r]?.[viewer.c] ?? null) : null;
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
        register={registerRow}
        editorCol={editorHere ? editorHere.c : -1}
        editor={
          editorHere ? (
            <InlineCellEditor
              initial={editorHere.initial}
              colType={columns[editorHere.c].type}
              numeric={facts[editorHere.c].numeric}
              onCommit={commitEditor}
              onCancel={cancelEditor}
            />
          ) : null
        }
      />
    );
  };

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
        onMouseDown={onMouseDown}
        onDoubleClick={onDoubleClick}
        onContextMenu={onContextMenu}
        onMouseOver={onMouseOver}
        onMouseLeave={() => setHover(null)}
      >
        <div className="relative" style={{ height: virtualizer.getTotalSize(), width: layout.totalWidth, minWidth: '100%' }}>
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
            onSelectAll={onSelectAll}
            onHeaderClick={onHeaderClick}
            onHeaderMenu={onHeaderMenu}
            onUnpin={onUnpin}
            onResizeStart={onResizeStart}
            onResizeReset={onResizeReset}
          />
          {/* The row numbers and pinned columns of every row, in one sticky column. */}
          <div
            className={`brume-grid-pins${layout.pinnedCount ? ' brume-grid-pin-edge' : ''}`}
            style={{ width: layout.pinnedWidth, height: bodyHeight }}
          >
            {slotRows.map((slot) => renderRow(slot, 'pinned'))}
            <GridStrips part="pinned" layout={layout} shown={shown} rowHeight={rowHeight} />
          </div>
          {slotRows.map((slot) => renderRow(slot, 'main'))}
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
        {order.length === 0 && (
          <div className="pointer-events-none absolute inset-x-0 flex justify-center text-sm text-fg-subtle" style={{ top: HEADER_HEIGHT + 48 }}>
            {props.empty ?? 'No rows'}
          </div>
        )}
      </div>
      {viewer && (
        <ValueViewerDialog
          column={columns[viewer.c].name}
          type={columns[viewer.c].type}
          value={viewerValue}
          editable={viewer.editable}
          onClose={() => {
            setViewer(null);
            focusGrid();
          }}
          onSave={(value) => {
            stage(viewer.r, viewer.c, value);
            setViewer(null);
            focusGrid();
          }}
        />
      )}
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          onClose={() => {
            setMenu(null);
            focusGrid();
          }}
          items={
            menu.kind === 'cell'
              ? cellMenuItems({
                  props: cb.current,
                  columns,
                  facts,
                  rows,
                  r: menu.r,
                  c: menu.c,
                  targets: targetsFor(menu.r),
                  startEdit,
                  openViewer: (r, c) => setViewer({ r, c, editable: false }),
                })
              : headerMenuItems({
                  props: cb.current,
                  columns,
                  c: menu.c,
                  order,
                  rows,
                  shownCount: cols.length,
                  sortMode,
                  sortCol,
                  applySort,
                  resetWidth: () => onResizeReset(menu.c),
                  density,
                })
          }
        />
      )}
    </div>
  );
});
