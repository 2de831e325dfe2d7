// The browser benchmarks' page: builds a benchmark folder's index.html with the interface's
// Vite, serves it on loopback and opens it in headless Chromium with the frame-rate limit
// off (so frame times are the work done). Resolves once the page has set window.bench;
// openPage() opens another page of the same build in the same browser.
import { execFileSync } from 'node:child_process';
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
  // The interface's typed bridge stubs are generated, not committed.
  execFileSync(process.execPath, [path.join(repo, 'frontend/scripts/gen-api.mjs')], { cwd: path.join(repo, 'frontend') });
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
    build: {
      // Peer packages carry comment annotations that Rollup drops; that is no news.
      rollupOptions: { onwarn: (w, warn) => w.code !== 'INVALID_ANNOTATION' && warn(w) },
      outDir: out, emptyOutDir: true, reportCompressedSize: false, chunkSizeWarningLimit: 4000,
    },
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
  const openPage = async () => {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    page.on('pageerror', (e) => console.error('pageerror:', e.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => !!window.bench);
    return page;
  };
  const page = await openPage();
  const close = async () => {
    await browser.close();
    server.close();
    await rm(out, { recursive: true, force: true });
  };
  return { page, openPage, close };
}

// The p-th percentile of a list of numbers.
export function percentile(list, p) {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}
