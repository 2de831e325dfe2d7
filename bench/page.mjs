// The browser benchmarks' page: builds a benchmark folder's index.html with the interface's
// Vite, serves it on loopback and opens it in headless Chromium with the frame-rate limit
// off (so frame times are the work done). Resolves once the page has set window.bench.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const fromFrontend = createRequire(path.join(repo, 'frontend/package.json'));
const load = (name) => import(pathToFileURL(fromFrontend.resolve(name)).href);
const { build } = await load('vite');
const react = (await load('@vitejs/plugin-react')).default;
const tailwindcss = (await load('@tailwindcss/vite')).default;
const playwright = await import(pathToFileURL(createRequire(path.join(repo, 'tests/e2e/package.json')).resolve('playwright-core')).href);
const chromium = playwright.chromium ?? playwright.default.chromium;

export async function openBenchPage(pageDir) {
  const out = await mkdtemp(path.join(tmpdir(), 'brume-bench-'));
  await build({
    root: pageDir,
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
  const close = async () => {
    await browser.close();
    server.close();
    await rm(out, { recursive: true, force: true });
  };
  return { page, close };
}

// The p-th percentile of a list of numbers.
export function percentile(list, p) {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}
