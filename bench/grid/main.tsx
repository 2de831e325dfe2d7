// The grid alone, with generated rows, beside two peer grids fed the same rows, driven by
// run.mjs: window.bench.render(grid, n, marked) shows n rows × 20 columns in one of the grids
// (marked: every row selected, some cells edited and some rows marked deleted) and resolves
// with the time to the first painted frame that shows rows; .scroll(step, max) scrolls it
// down `step` rows per frame and resolves with the frame times and the JS heap; .flings(step,
// count) scrolls fast and stops, again and again, and resolves with the frames after each stop.
// The peers get the widths Brume gives the same rows and a row-number column as wide as its,
// so every grid has the same cells in view.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { CompactSelection, DataEditor, GridCellKind, type GridCell, type GridColumn, type GridSelection, type Item } from '@glideapps/glide-data-grid';
import '@glideapps/glide-data-grid/dist/index.css';
import { AllCommunityModule, ModuleRegistry, createGrid, type GridApi } from 'ag-grid-community';
import './bench.css';
import { afterPaint, frameWork, nextFrame } from '../frames';
import type { Column } from '@/api/gen/types';
import { DataGrid } from '@/grid/DataGrid';
import { HEADER_HEIGHT, ROW_NUMBER_WIDTH, columnFacts, initialWidths, rowHeightOf, spreadWidths } from '@/grid/gridModel';

ModuleRegistry.registerModules([AllCommunityModule]);

type Row = (string | null)[];
type Grid = 'brume' | 'glide' | 'ag';

const COLS = 20;
// Every grid draws rows of the interface's compact height under a header of its height.
const ROW_HEIGHT = rowHeightOf('compact');
const types = ['bigint', 'text', 'numeric(12,2)', 'timestamp with time zone', 'text'];
const columns: Column[] = Array.from({ length: COLS }, (_, i) => ({
  name: i === 0 ? 'id' : `col_${i}`,
  type: i === 0 ? 'bigint' : types[i % types.length],
  primaryKey: i === 0,
  nullable: i !== 0,
}));

// Rows reach the interface as JSON from the bridge, so they are parsed here too: flat strings,
// as a real result holds (built strings would be chains of pieces, twice the heap).
function makeRows(n: number): Row[] {
  return JSON.parse(JSON.stringify(buildRows(n)));
}

function buildRows(n: number): Row[] {
  const rows = new Array(n);
  for (let r = 0; r < n; r++) {
    const row = new Array<string | null>(COLS);
    row[0] = String(r + 1);
    for (let c = 1; c < COLS; c++) {
      const t = columns[c].type;
      if ((r + c) % 17 === 0) row[c] = null;
      else if (t === 'numeric(12,2)') row[c] = ((r * 7919 + c) % 100000 / 100).toFixed(2);
      else if (t.startsWith('timestamp')) row[c] = `2026-01-${String((r % 28) + 1).padStart(2, '0')} 12:${String(c).padStart(2, '0')}:00+00`;
      else row[c] = `value ${r}-${c} ${'x'.repeat((r * c) % 23)}`;
    }
    rows[r] = row;
  }
  return rows;
}

const FLING_FRAMES = 12;
const SETTLE_FRAMES = 4;

const root = createRoot(document.getElementById('root')!);
// The DOM peer is not a React component: it gets an element of its own.
const agHost = document.getElementById('plain')!;
let agApi: GridApi | null = null;
// Set when the canvas grid asked for a cell's content, which it does only while drawing.
let glideDrew = false;

// The widths Brume's grid gives these rows in this window (the rows are the same for every
// count, and it sizes columns from the first rows).
function widthsFor(rows: Row[]): number[] {
  return spreadWidths(initialWidths(columns, rows, columnFacts(columns)), document.documentElement.clientWidth);
}

// Pending edits and deletions, as a table screen marks them: a few cells of every fifth row
// edited, every 25th row marked deleted.
const isEdited = (r: number, c: number) => r % 5 === 2 && (c === 3 || c === 7 || c === 11);
const isDeleted = (r: number) => r % 25 === 12;
const EDITED_BG = 'rgba(245, 158, 11, 0.18)';
const DELETED_BG = 'rgba(244, 63, 94, 0.14)';

function GlideGrid({ rows, widths, marked }: { rows: Row[]; widths: number[]; marked: boolean }) {
  const glideColumns: GridColumn[] = columns.map((c, i) => ({ id: String(i), title: c.name, width: widths[i] }));
  const getCellContent = ([col, row]: Item): GridCell => {
    glideDrew = true;
    const v = rows[row][col];
    const cell: GridCell = { kind: GridCellKind.Text, data: v ?? '', displayData: v ?? 'NULL', allowOverlay: false };
    return marked && isEdited(row, col) ? { ...cell, themeOverride: { bgCell: EDITED_BG } } : cell;
  };
  const selection: GridSelection | undefined = marked
    ? { rows: CompactSelection.fromSingleSelection([0, rows.length]), columns: CompactSelection.empty() }
    : undefined;
  return (
    <DataEditor
      columns={glideColumns}
      rows={rows.length}
      getCellContent={getCellContent}
      getRowThemeOverride={marked ? (r) => (isDeleted(r) ? { bgCell: DELETED_BG } : undefined) : undefined}
      gridSelection={selection}
      rowHeight={ROW_HEIGHT}
      headerHeight={HEADER_HEIGHT}
      rowMarkers="number"
      rowMarkerWidth={ROW_NUMBER_WIDTH}
      width="100%"
      height="100%"
    />
  );
}

function unmount() {
  agApi?.destroy();
  agApi = null;
  agHost.replaceChildren();
  flushSync(() => root.render(null));
}

function mount(grid: Grid, rows: Row[], marked: boolean) {
  const widths = widthsFor(rows);
  if (grid === 'brume') {
    const marks = marked ? { rowStatus: (r: number) => (isDeleted(r) ? ('deleted' as const) : undefined), isCellEdited: isEdited } : {};
    flushSync(() => root.render(<DataGrid columns={columns} rows={rows} sortMode="client" editable {...marks} />));
  } else if (grid === 'glide') {
    glideDrew = false;
    flushSync(() => root.render(<div style={{ height: '100vh' }}><GlideGrid rows={rows} widths={widths} marked={marked} /></div>));
  } else {
    const number = { headerName: '', colId: 'row', width: ROW_NUMBER_WIDTH, pinned: 'left' as const, valueGetter: (p: { node: { rowIndex: number | null } | null }) => (p.node?.rowIndex ?? 0) + 1 };
    agApi = createGrid(agHost, {
      columnDefs: [
        number,
        ...columns.map((c, i) => ({
          headerName: c.name,
          field: String(i),
          width: widths[i],
          cellStyle: marked ? (p: { node: { rowIndex: number | null } }) => (isEdited(p.node.rowIndex ?? -1, i) ? { backgroundColor: EDITED_BG } : null) : undefined,
        })),
      ],
      rowData: rows as unknown as Record<string, unknown>[],
      rowHeight: ROW_HEIGHT,
      headerHeight: HEADER_HEIGHT,
      rowBuffer: 14,
      rowSelection: marked ? { mode: 'multiRow', checkboxes: false, headerCheckbox: false } : undefined,
      getRowStyle: marked ? (p) => (isDeleted(p.node.rowIndex ?? -1) ? { backgroundColor: DELETED_BG } : undefined) : undefined,
    });
    if (marked) agApi.selectAll();
  }
}

// Brume's selection is the user's: every row, as Ctrl+A in the grid selects them.
function selectAllInBrume() {
  const el = scroller('brume');
  flushSync(() => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true })));
  if (!document.querySelector('[data-slot][aria-selected="true"], [data-slot][data-selected]')) throw new Error('brume selected no rows');
}

// Whether the grid shows rows yet (the peers draw them some frames after mounting).
function showsRows(grid: Grid): boolean {
  if (grid === 'brume') return !!document.querySelector('[role="gridcell"]');
  if (grid === 'glide') return glideDrew;
  return !!document.querySelector('.ag-row .ag-cell');
}

function scroller(grid: Grid): HTMLElement {
  const sel = grid === 'brume' ? '[role="grid"]' : grid === 'glide' ? '.dvn-scroller' : '.ag-grid-viewport';
  const el = document.querySelector(sel) as HTMLElement | null;
  if (!el) throw new Error(`no scroller ${sel} for ${grid}`);
  return el;
}

declare global {
  interface Window {
    bench: {
      render(grid: Grid, n: number, marked?: boolean): Promise<number>;
      scroll(grid: Grid, stepRows: number, maxFrames: number): Promise<{ frames: number[]; heap: number; bottom: boolean }>;
      flings(grid: Grid, stepRows: number, count: number): Promise<number[]>;
    };
  }
}

window.bench = {
  async render(grid, n, marked = false) {
    const rows = makeRows(n);
    unmount();
    await nextFrame();
    performance.mark(`render-${grid}-${n}`);
    mount(grid, rows, marked);
    for (let i = 0; i < 600 && !showsRows(grid); i++) await nextFrame();
    if (!showsRows(grid)) throw new Error(`${grid} shows no rows`);
    await afterPaint();
    const took = performance.measure(`first-paint-${grid}-${n}`, `render-${grid}-${n}`).duration;
    if (marked && grid === 'brume') {
      selectAllInBrume();
      await afterPaint();
    }
    return took;
  },
  async scroll(grid, stepRows, maxFrames) {
    const el = scroller(grid);
    const step = stepRows * ROW_HEIGHT;
    // Read once: a read of the scroller's geometry inside the loop would force the frame's
    // layout early and charge it to this script.
    const end = el.scrollHeight - el.clientHeight;
    let top = el.scrollTop;
    const frames: number[] = [];
    let last = await nextFrame();
    while (frames.length < maxFrames && top < end) {
      top = Math.min(end, top + step);
      el.scrollTop = top;
      const now = await nextFrame();
      frames.push(now - last);
      last = now;
    }
    const memory = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory;
    return { frames, heap: memory?.usedJSHeapSize ?? 0, bottom: el.scrollTop >= el.scrollHeight - el.clientHeight - 1 };
  },
  // Each fling moves `stepRows` rows a frame for FLING_FRAMES frames, from a place far from
  // the last (so no grid finds its rows cached), then stops; what is kept is the work of the
  // longest of the SETTLE_FRAMES frames after the stop, in which every grid has written its
  // rows in full. Work, not the time between frames: frames with nothing to draw come at the
  // display's pace, frame-rate limit off or not.
  async flings(grid, stepRows, count) {
    const el = scroller(grid);
    const step = stepRows * ROW_HEIGHT;
    const end = el.scrollHeight - el.clientHeight;
    const stops: number[] = [];
    for (let i = 0; i < count; i++) {
      let top = ((i * 7919) % count) / count * (end - FLING_FRAMES * step);
      el.scrollTop = top;
      for (let f = 0; f < SETTLE_FRAMES; f++) await nextFrame();
      for (let f = 0; f < FLING_FRAMES; f++) {
        top = Math.min(end, top + step);
        el.scrollTop = top;
        await nextFrame();
      }
      // The frame that draws the last move is a scroll frame; the stop's frames follow it.
      await nextFrame();
      let longest = 0;
      for (let f = 0; f < SETTLE_FRAMES; f++) longest = Math.max(longest, await frameWork());
      stops.push(longest);
    }
    return stops;
  },
};
