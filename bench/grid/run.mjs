// Browser benchmark of DataGrid beside two peer grids: builds this page with the interface's
// Vite, serves it on loopback, and in headless Chromium (software rasterisation, frame-rate
// limit off, so frame times are the work done) shows 100,000 rows × 20 columns in each grid,
// every grid with the column widths Brume gives these rows (the same cells in view), and
// prints, per grid:
//   - the time to the first painted frame;
//   - scrolling down the same number of rows per frame: frame times (median, 95th
//     percentile), the JS heap and where the main thread's time went, over plain rows and
//     again over rows that are all selected, some with edited cells, some marked deleted;
//   - the stop frame: the longest of the frames that follow a fast scroll (40 rows a frame)
//     once it stops, in which a grid that draws fast scrolls lightly writes its rows in full
//     (median, 95th percentile of BENCH_FLINGS flings), plain and marked;
// with Brume's figures over each peer's. The peers, installed here by `npm ci` in bench/grid
// (bench-only, not the interface's): ag-grid-community (DOM) and @glideapps/glide-data-grid
// (canvas).
//
//   node bench/grid/run.mjs   (after npm ci in frontend/, tests/e2e/ and bench/grid/)
//   BENCH_STEPS=8,40      rows scrolled per frame, one scroll each
//   BENCH_MAX_FRAMES=2500 frames at most per scroll (40 rows a frame reach the bottom)
//   BENCH_FLINGS=40       fast scrolls that stop, per grid
//   BENCH_GRIDS=brume,ag,glide   BENCH_RUNS=1 (each run prints its own table)
//   BENCH_TRACE=file.json  also records a Chromium trace of 300 frames of each grid's scroll
//                          (the last step) and prints the renderer's top events per frame
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBenchPage, percentile as pct } from '../page.mjs';

const env = process.env;
const steps = (env.BENCH_STEPS ?? '8,40').split(',').map(Number);
const grids = (env.BENCH_GRIDS ?? 'brume,ag,glide').split(',');
const maxFrames = Number(env.BENCH_MAX_FRAMES) || 2500;
const runs = Number(env.BENCH_RUNS) || 1;
const flings = Number(env.BENCH_FLINGS) || 40;
const FLING_STEP = 40;
const ROWS = 100_000;

const { page: first, openPage, close } = await openBenchPage(path.dirname(fileURLToPath(import.meta.url)));
await first.close();

// Main-thread time by kind, from Chromium's own counters (seconds, cumulative).
const METRICS = { ScriptDuration: 'script', RecalcStyleDuration: 'style', LayoutDuration: 'layout', TaskDuration: 'task' };
async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  const out = {};
  for (const m of list) if (METRICS[m.name]) out[METRICS[m.name]] = m.value * 1000;
  return out;
}

// One grid, one step, in a fresh page so that heaps and caches are the grid's own.
async function measure(grid, step, marked) {
  const page = await openPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  // A first small render styles the page once, as the running interface already has.
  await page.evaluate((g) => window.bench.render(g, 100), grid);
  const firstPaint = await page.evaluate(([g, n, m]) => window.bench.render(g, n, m), [grid, ROWS, marked]);
  const before = await metrics(cdp);
  const { frames, heap, bottom } = await page.evaluate(([g, s, m]) => window.bench.scroll(g, s, m), [grid, step, maxFrames]);
  const after = await metrics(cdp);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await page.close();
  const perFrame = {};
  for (const k of Object.values(METRICS)) perFrame[k] = +((after[k] - before[k]) / frames.length).toFixed(2);
  return {
    firstPaint: +firstPaint.toFixed(1),
    frames: frames.length,
    bottom,
    median: +pct(frames, 50).toFixed(2),
    p95: +pct(frames, 95).toFixed(2),
    heapMB: +(heap / 1048576).toFixed(1),
    heapAfterGcMB: +(usedSize / 1048576).toFixed(1),
    perFrame,
  };
}

// The frames after fast scrolls stop, in a fresh page.
async function measureStops(grid, marked) {
  const page = await openPage();
  await page.evaluate((g) => window.bench.render(g, 100), grid);
  await page.evaluate(([g, n, m]) => window.bench.render(g, n, m), [grid, ROWS, marked]);
  const stops = await page.evaluate(([g, s, c]) => window.bench.flings(g, s, c), [grid, FLING_STEP, flings]);
  await page.close();
  return { median: +pct(stops, 50).toFixed(2), p95: +pct(stops, 95).toFixed(2) };
}

// A trace of 300 frames of one scroll (a whole scroll's trace is too large to read back).
async function traceScroll(grid, step, file) {
  const page = await openPage();
  const cdp = await page.context().newCDPSession(page);
  await page.evaluate((g) => window.bench.render(g, 100), grid);
  await page.evaluate(([g, n]) => window.bench.render(g, n), [grid, ROWS]);
  await startTrace(cdp);
  const { frames } = await page.evaluate(([g, s]) => window.bench.scroll(g, s, 300), [grid, step]);
  const summary = await stopTrace(cdp, file, frames.length);
  await page.close();
  return summary;
}

async function startTrace(cdp) {
  await cdp.send('Tracing.start', {
    traceConfig: {
      includedCategories: ['devtools.timeline', 'toplevel', 'v8.execute'],
      recordMode: 'recordContinuously',
    },
    transferMode: 'ReturnAsStream',
  });
}

// Saves the trace and sums the complete events of the renderer's threads by name, counting
// only each event's own time (its time less that of the events inside it).
async function stopTrace(cdp, file, frameCount) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const { data, eof, base64Encoded } = await cdp.send('IO.read', { handle: stream, size: 1 << 22 });
    text += base64Encoded ? Buffer.from(data, 'base64').toString() : data;
    if (eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  await writeFile(file, text);
  const events = JSON.parse(text).traceEvents ?? [];
  const renderer = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain')?.pid;
  const names = new Map(events.filter((e) => e.name === 'thread_name' && e.pid === renderer).map((e) => [e.tid, e.args.name]));
  // Wall time, and the thread's CPU time (tdur), which a busy machine disturbs less.
  const own = new Map();
  const stacks = new Map();
  const complete = events.filter((e) => e.ph === 'X' && e.pid === renderer && e.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  for (const e of complete) {
    const thread = (names.get(e.tid) ?? String(e.tid)).replace(/\d+$/, '');
    const stack = stacks.get(e.tid) ?? [];
    stacks.set(e.tid, stack);
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    const add = (name, wall, cpu) => {
      const t = own.get(`${thread}: ${name}`) ?? [0, 0];
      own.set(`${thread}: ${name}`, [t[0] + wall, t[1] + cpu]);
    };
    if (stack.length) add(stack.at(-1).name, -e.dur, -(e.tdur ?? 0));
    add(e.name, e.dur, e.tdur ?? 0);
    stack.push(e);
  }
  const ms = (us) => (us / 1000 / frameCount).toFixed(2).padStart(6);
  return [...own]
    .sort((a, b) => b[1][1] - a[1][1])
    .slice(0, 16)
    .map(([name, [wall, cpu]]) => `  ${ms(cpu)} cpu ${ms(wall)} wall  ${name}`)
    .join('\n');
}

const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '-');
const all = [];
for (let run = 1; run <= runs; run++) {
  for (const marked of [false, true]) {
    const rowsAre = marked ? 'rows all selected, every fifth with 3 edited cells, every 25th marked deleted' : 'plain rows';
    for (const step of steps) {
      const res = {};
      for (const grid of grids) res[grid] = await measure(grid, step, marked);
      all.push({ run, step, marked, res });
      console.log(`\nrun ${run}, ${step} rows a frame, ${ROWS.toLocaleString('en')} rows × 20 columns, ${rowsAre} (ms per frame; heap in MB)`);
      console.log('grid    first paint  frames  median    p95   heap (after GC)  script style layout  task');
      for (const grid of grids) {
        const r = res[grid];
        const f = r.perFrame;
        console.log(
          `${grid.padEnd(7)} ${String(r.firstPaint).padStart(11)} ${String(r.frames).padStart(7)}${r.bottom ? ' ' : '+'} ${String(r.median).padStart(6)} ${String(r.p95).padStart(6)}` +
            ` ${String(r.heapMB).padStart(6)} (${String(r.heapAfterGcMB).padStart(5)})  ${String(f.script).padStart(6)} ${String(f.style).padStart(5)} ${String(f.layout).padStart(6)} ${String(f.task).padStart(5)}`,
        );
      }
      for (const peer of grids.filter((g) => g !== 'brume' && res.brume)) {
        const b = res.brume;
        const p = res[peer];
        console.log(`brume/${peer}: first paint ${ratio(b.firstPaint, p.firstPaint)}, median ${ratio(b.median, p.median)}, p95 ${ratio(b.p95, p.p95)}`);
      }
    }
    const stops = {};
    for (const grid of grids) stops[grid] = await measureStops(grid, marked);
    all.push({ run, marked, stops });
    console.log(`\nrun ${run}, stop frame after ${flings} fast scrolls (${FLING_STEP} rows a frame), ${rowsAre}: longest frame after the stop, median / p95 ms`);
    for (const grid of grids) console.log(`${grid.padEnd(7)} ${String(stops[grid].median).padStart(6)} ${String(stops[grid].p95).padStart(6)}`);
  }
}
if (env.BENCH_TRACE) {
  for (const grid of grids) {
    const file = env.BENCH_TRACE.replace(/(\.json)?$/, `-${grid}.json`);
    console.log(`\n${grid}, ${steps.at(-1)} rows a frame, own ms per frame by thread and event (trace in ${file}):`);
    console.log(await traceScroll(grid, steps.at(-1), file));
  }
}
if (env.BENCH_JSON) await writeFile(env.BENCH_JSON, JSON.stringify(all, null, 2));
await close();
