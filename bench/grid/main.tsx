// The grid alone, with generated rows, driven by run.mjs: window.bench.render(n) renders n
// rows × 20 columns and resolves with the time to the first painted frame; .scroll()
// scrolls top to bottom one step per frame and resolves with the frame times.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import './bench.css';
import { afterPaint, nextFrame } from '../frames';
import type { Column } from '@/api/gen/types';
import { DataGrid } from '@/grid/DataGrid';

const COLS = 20;
const types = ['bigint', 'text', 'numeric(12,2)', 'timestamp with time zone', 'text'];
const columns: Column[] = Array.from({ length: COLS }, (_, i) => ({
  name: i === 0 ? 'id' : `col_${i}`,
  type: i === 0 ? 'bigint' : types[i % types.length],
  primaryKey: i === 0,
  nullable: i !== 0,
}));

function makeRows(n: number): (string | null)[][] {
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

declare global {
  interface Window {
    bench: {
      render(n: number): Promise<number>;
      scroll(stepRows: number): Promise<{ frames: number[]; heap: number }>;
    };
  }
}

window.bench = {
  async render(n) {
    const rows = makeRows(n);
    flushSync(() => root.render(<div style={{ height: '100vh' }} />));
    await nextFrame();
    performance.mark(`render-${n}`);
    flushSync(() => root.render(<DataGrid columns={columns} rows={rows} sortMode="client" />));
    await afterPaint();
    return performance.measure(`first-paint-${n}`, `render-${n}`).duration;
  },
  async scroll(stepRows) {
    const grid = document.querySelector('[role="grid"]') as HTMLElement;
    const step = stepRows * 26;
    const frames: number[] = [];
    let last = await nextFrame();
    while (grid.scrollTop + grid.clientHeight < grid.scrollHeight - 1) {
      grid.scrollTop += step;
      const now = await nextFrame();
      frames.push(now - last);
      last = now;
    }
    const memory = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory;
    return { frames, heap: memory?.usedJSHeapSize ?? 0 };
  },
};
