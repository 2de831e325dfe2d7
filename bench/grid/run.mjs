// Browser benchmark of DataGrid: builds this page with the interface's Vite, serves it on
// loopback, and in headless Chromium (frame-rate limit off, so frame times are the work
// done) renders 10,000 and 100,000 rows × 20 columns, scrolls the 100,000 top to bottom and
// prints time to first paint, frame times (median, 95th percentile) and the JS heap.
//
//   node bench/grid/run.mjs        (after npm install in frontend/ and tests/e2e/;
//                                   BENCH_STEP_ROWS sets the rows scrolled per frame)
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBenchPage, percentile as pct } from '../page.mjs';

const { page, close } = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)));

// A first small render styles the page once, as the running interface already has.
await page.evaluate(() => window.bench.render(100));
const firstPaint10k = await page.evaluate(() => window.bench.render(10_000));
const firstPaint100k = await page.evaluate(() => window.bench.render(100_000));
// Rows per frame of the scroll: 40 replaces most rendered rows every frame (the worst case).
const stepRows = Number(process.env.BENCH_STEP_ROWS) || 40;
const { frames, heap } = await page.evaluate((step) => window.bench.scroll(step), stepRows);
const result = {
  firstPaint10kMs: +firstPaint10k.toFixed(1),
  firstPaint100kMs: +firstPaint100k.toFixed(1),
  scrollStepRows: stepRows,
  scrollFrames: frames.length,
  frameMedianMs: +pct(frames, 50).toFixed(2),
  frameP95Ms: +pct(frames, 95).toFixed(2),
  heapAfterScrollMB: +(heap / 1024 / 1024).toFixed(1),
};
console.log(JSON.stringify(result, null, 2));
await close();
