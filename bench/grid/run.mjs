// Browser benchmark of DataGrid: builds this page with the interface's Vite, serves it on
// loopback, and in headless Chromium (frame-rate limit off, so frame times are the work
// done) renders 10,000 and 100,000 rows × 20 columns, scrolls the 100,000 top to bottom and
// prints time to first paint, frame times (median, 95th percentile) and the JS heap.
//
//   node bench/grid/run.mjs        (after npm install in frontend/ and tests/e2e/;
//                                   BENCH_STEP_ROWS sets the rows scrolled per frame)
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const fromFrontend = createRequire(path.join(repo, 'frontend/package.json'));
const load = (name) => import(pathToFileURL(fromFrontend.resolve(name)).href);
const { build } = await load('vite');
const react = (await load('@vitejs/plugin-react')).default;
const tailwindcss = (await load('@tailwindcss/vite')).default;
const playwright = await import(pathToFileURL(createRequire(path.join(repo, 'tests/e2e/package.json')).resolve('playwright-core')).href);
const chromium = playwright.chromium ?? playwright.default.chromium;

const out = await mkdtemp(path.join(tmpdir(), 'brume-grid-bench-'));
await build({
  root: here,
  logLevel: 'warn',
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: [
      { find: '@', replacement: path.join(repo, 'frontend/src') },
      // This page's own imports resolve to the interface's packages.
      { find: /^(react|react-dom)(\/.*)?$/, replacement: path.join(repo, 'frontend/node_modules/$1$2') },
    ],
  },
  build: { outDir: out, emptyOutDir: true, reportCompressedSize: false, chunkSizeWarningLimit: 4000 },
});

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer(async (req, res) => {
  const file = path.join(out, req.url === '/' ? 'index.html' : path.normalize(req.url).replace(/^(\.\.[/\\])+/, ''));
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-gpu-vsync', '--disable-frame-rate-limit', '--enable-precise-memory-info'],
});
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
page.on('pageerror', (e) => console.error('pageerror:', e.message));
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForFunction(() => !!window.bench);

const pct = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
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
await browser.close();
server.close();
await rm(out, { recursive: true, force: true });
