// Browser benchmark of the ER diagram: builds this page with the interface's Vite, serves it
// on loopback, and in headless Chromium (frame-rate limit off, so frame times are the work
// done) draws 500 tables with their relations at zoom 0.95 and at 0.25, pans across them for
// 300 frames at each and prints time to first draw and frame times (median, 95th percentile).
//
//   node bench/diagram/run.mjs     (after npm install in frontend/ and tests/e2e/;
//                                   BENCH_TABLES sets the table count, BENCH_SHOT a
//                                   screenshot file of the first draw)
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBenchPage, percentile as pct } from '../page.mjs';

const { page, close } = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)));

const tables = Number(process.env.BENCH_TABLES) || 500;
// A first small draw styles the page once, as the running interface already has.
await page.evaluate(() => window.bench.draw(10, 1));
// At the tab's first zoom, and at the smallest zoom that fitting gives, where most cards show.
const result = { tables };
for (const zoom of [0.95, 0.25]) {
  const drawn = await page.evaluate(([n, z]) => window.bench.draw(n, z), [tables, zoom]);
  if (process.env.BENCH_SHOT) await page.screenshot({ path: process.env.BENCH_SHOT.replace(/\.png$/, `-${zoom}.png`) });
  const frames = await page.evaluate(() => window.bench.pan(300));
  result[`zoom ${zoom}`] = {
    cardsDrawn: drawn.cards,
    relationsDrawn: drawn.relations,
    firstDrawMs: +drawn.ms.toFixed(1),
    panFrames: frames.length,
    panFrameMedianMs: +pct(frames, 50).toFixed(2),
    panFrameP95Ms: +pct(frames, 95).toFixed(2),
  };
}
console.log(JSON.stringify(result, null, 2));
await close();
