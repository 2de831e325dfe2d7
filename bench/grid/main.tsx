// The grid alone, with generated rows, beside two peer grids fed the same rows, driven by
// run.mjs: window.bench.render(grid, n) shows n rows × 20 columns in one of the grids and
// resolves with the time to the first painted frame that shows rows; .scroll(step, max)
// scrolls it down `step` rows per frame and resolves with the frame times and the JS heap.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { DataEditor, GridCellKind, type GridCell, type GridColumn, type Item } from '@glideapps/glide-data-grid';
import '@glideapps/glide-data-grid/dist/index.css';
import { AllCommunityModule, ModuleRegistry, createGrid, type GridApi } from 'ag-grid-community';
import './bench.css';
import { afterPaint, nextFrame } from '../frames';
import type { Column } from '@/api/gen/types';
import { DataGrid } from '@/grid/DataGrid';
import { HEADER_HEIGHT, rowHeightOf } from '@/grid/gridModel';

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

const root = createRoot(document.getElementById('root')!);
// The DOM peer is not a React component: it gets an element of its own.
const agHost = document.getElementById('plain')!;
let agApi: GridApi | null = null;
// Set when the canvas grid asked for a cell's content, which it does only while drawing.
let glideDrew = false;

const glideColumns: GridColumn[] = columns.map((c, i) => ({ id: String(i), title: c.name, width: i === 0 ? 80 : 150 }));

function GlideGrid({ rows }: { rows: Row[] }) {
  const getCellContent = ([col, row]: Item): GridCell => {
    glideDrew = true;
    const v = rows[row][col];
    return { kind: GridCellKind.Text, data: v ?? '', displayData: v ?? 'NULL', allowOverlay: false };
  };
  return (
    <DataEditor
      columns={glideColumns}
      rows={rows.length}
      getCellContent={getCellContent}
      rowHeight={ROW_HEIGHT}
      headerHeight={HEADER_HEIGHT}
      rowMarkers="number"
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

function mount(grid: Grid, rows: Row[]) {
  if (grid === 'brume') {
    flushSync(() => root.render(<DataGrid columns={columns} rows={rows} sortMode="client" />));
  } else if (grid === 'glide') {
    glideDrew = false;
    flushSync(() => root.render(<div style={{ height: '100vh' }}><GlideGrid rows={rows} /></div>));
  } else {
    agApi = createGrid(agHost, {
      columnDefs: columns.map((c, i) => ({ headerName: c.name, field: String(i), width: i === 0 ? 80 : 150 })),
      rowData: rows as unknown as Record<string, unknown>[],
      rowHeight: ROW_HEIGHT,
      headerHeight: HEADER_HEIGHT,
      rowBuffer: 14,
    });
  }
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
      render(grid: Grid, n: number): Promise<number>;
      scroll(grid: Grid, stepRows: number, maxFrames: number): Promise<{ frames: number[]; heap: number; bottom: boolean }>;
    };
  }
}

window.bench = {
  async render(grid, n) {
    const rows = makeRows(n);
    unmount();
    await nextFrame();
    performance.mark(`render-${grid}-${n}`);
    mount(grid, rows);
    for (let i = 0; i < 600 && !showsRows(grid); i++) await nextFrame();
    if (!showsRows(grid)) throw new Error(`${grid} shows no rows`);
    await afterPaint();
    return performance.measure(`first-paint-${grid}-${n}`, `render-${grid}-${n}`).duration;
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
};
