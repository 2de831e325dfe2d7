import { useCallback, useLayoutEffect, useMemo, useRef, type RefObject } from 'react';
import { defaultRangeExtractor, useVirtualizer, type VirtualItem } from '@tanstack/react-virtual';
import { HEADER_HEIGHT, type Row } from './gridModel';
import { paintRow, type PaintMode, type PaintScope, type SlotRow } from './rowPainter';
import { observeScrollLeft } from './gridScroll';
import type { DataGridProps, RowLayout } from './gridTypes';
import { paintStrips } from './stripPainter';
import type { Active } from './useGridSelection';
import { useRowWindow } from './useRowWindow';

// Rows rendered past each edge of the view, so that a scroll shown before the page catches up
// finds rows there.
const ROW_OVERSCAN = 14;
// The rows in view (indexes in the window), without the overscan.
type InView = { startIndex: number; endIndex: number };
type WindowMoved = (items: VirtualItem[], visible: InView | null) => boolean;

// The rows' window. A scroll that only moves it writes the rows scrolled in without rendering
// (see windowMoved in useRowPainting); what the last render committed is all it needs.
export function useGridRows(scrollRef: RefObject<HTMLDivElement | null>, count: number, rowHeight: number) {
  const committed = useRef<WindowMoved | null>(null);
  const virtualizer = useRowWindow(
    {
      count,
      getScrollElement: () => scrollRef.current,
      estimateSize: () => rowHeight,
      overscan: ROW_OVERSCAN,
      paddingStart: HEADER_HEIGHT,
      scrollPaddingStart: HEADER_HEIGHT,
    },
    (v) => !!committed.current?.(v.getVirtualItems(), v.range),
  );
  return { virtualizer, committed };
}

// The scrolling columns rendered (positions in layout.cols): those in view and one beside it
// each way, with `keep` (the active cell's and the editor's), which the keyboard and editing
// need wherever they are.
function useShownColumns(scrollRef: RefObject<HTMLDivElement | null>, layout: RowLayout, keep: (number | undefined)[]) {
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
      for (const c of keep) {
        const i = c === undefined ? -1 : layout.cols.indexOf(c) - layout.pinnedCount;
        if (i >= 0 && !list.includes(i)) list.push(i);
      }
      return list.sort((a, b) => a - b);
    },
  });

  // The same list while the same columns are in view, so that rows that stay are not redrawn.
  const shownKey = columnVirtualizer.getVirtualIndexes().join(',');
  const shown = useMemo(
    () => (shownKey ? shownKey.split(',').map((i) => Number(i) + layout.pinnedCount) : []),
    [shownKey, layout.pinnedCount],
  );

  return shown;
}

interface PaintingInput {
  scrollRef: RefObject<HTMLDivElement | null>;
  rows: ReturnType<typeof useGridRows>;
  props: DataGridProps;
  rowHeight: number;
  layout: RowLayout;
  order: number[];
  // What a new order starts at the top for: the caller's key and this grid's own sort.
  scrollReset: string;
  active: Active | null;
  selected: ReadonlySet<number>;
  editor: { r: number; c: number } | null;
}

// The rows and columns rendered, and what the rows show: React renders the slots' structure;
// the painter writes each slot's row into it after every render and, while scrolling, without
// rendering at all.
export function useRowPainting(p: PaintingInput) {
  const { scrollRef, props, rowHeight, layout, order, active, selected, editor } = p;
  const { virtualizer, committed } = p.rows;
  const data: readonly Row[] = props.rows;
  const rowOffset = props.rowOffset ?? 0;

  const shown = useShownColumns(scrollRef, layout, [active?.c, editor?.c]);

  // A density change keeps the first visible row in view.
  const lastHeight = useRef(rowHeight);
  useLayoutEffect(() => {
    if (lastHeight.current === rowHeight) return;
    const el = scrollRef.current;
    const previous = lastHeight.current;
    lastHeight.current = rowHeight;
    virtualizer.measure();
    if (el) el.scrollTop = (el.scrollTop / previous) * rowHeight;
  }, [rowHeight, virtualizer, scrollRef]);

  // A new order or filter starts at the top; so does a sort made here.
  const lastScrollReset = useRef(p.scrollReset);
  useLayoutEffect(() => {
    if (lastScrollReset.current === p.scrollReset) return;
    lastScrollReset.current = p.scrollReset;
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [p.scrollReset, scrollRef]);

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
        row: data[r],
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
  const windowMoved: WindowMoved = (next, visible) => {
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

  return { shown, slotRows, registerRow };
}
