// Browser benchmark of the ER diagram: builds this page with the interface's Vite, serves it
// on loopback, and in headless Chromium (frame-rate limit off, so frame times are the work
// done) draws 500 tables with their relations at zoom 0.95 and 0.25, pans across them for 300 frames and prints
// time to first draw and frame times (median, 95th percentile).
//
//   node bench/diagram/run.mjs     (after npm install in frontend/ and tests/e2e/;
//                                   BENCH_TABLES sets the table count, BENCH_SHOT a
//                                   screenshot file of the first draw)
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

const out = await mkdtemp(path.join(tmpdir(), 'brume-diagram-bench-'));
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
await browser.close();
server.close();
await rm(out, { recursive: true, force: true });
