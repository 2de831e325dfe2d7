// Large answers as a user gets them: the real program headless, its interface in headless
// Chromium, real redis-server and PostgreSQL. Times, end to end in the page,
//   (a) KEYS * over 50,000 keys and SMEMBERS of 80,000 members in the Redis console, from the
//       key press to the reply's lines painted, against redis-cli to a pipe;
//   (b) a 10,000-row, 20-column editor result, from the key press to its first painted cell,
//       against psql -c to a pipe;
//   (c) a 10,000-row page of a table, from opening its tab to its first painted cell;
// each with its bridge leg apart (the call's frame sent by the page → its answer's message
// event), beside the same call run in process (bench_answer: the database read and the
// answer's encoding, no socket), the read's own time in the page's run (the answer's
// durationMs), what a bare page takes to receive as many bytes from a bare server (floor.mjs)
// and the answer's size. Medians and ranges of BENCH_RUNS runs.
//
//   node bench/answers/run.mjs   (after scripts/build and npm ci in frontend/ and tests/e2e/)
//   BENCH_RUNS=5   BENCH_ONLY=keys,smembers,editor,table
//   BENCH_TRACE=dir   also writes a Chromium trace of one run of each case into dir
// The browser is driven over its DevTools pipe without the network domain (cdp.mjs): a test
// driver's browser copies every WebSocket frame to the driver, which a user's does not.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumFlags, run, startBrume } from '../../tests/e2e/harness.mjs';
import { startServers } from '../../tests/e2e/servers.mjs';
import { callBound } from '../../tests/e2e/ui-helpers.mjs';
import { launchBare } from './cdp.mjs';
import { socketFloor } from './floor.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.BRUME_BUILD ?? path.resolve(here, '../../build');
const runs = Number(process.env.BENCH_RUNS) || 5;
const only = (process.env.BENCH_ONLY ?? 'keys,smembers,editor,table').split(',');
const traceDir = process.env.BENCH_TRACE;
const WORKSPACE = 'brume.workspaceState.v1';
const COLS = 20;
const ROWS = 10_000;

const ms = (t) => Number(t.toFixed(1));
const median = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];
const range = (l) => `${ms(Math.min(...l))}–${ms(Math.max(...l))}`;

// Wall time of a program whose output goes to a pipe that is read and dropped.
function timed(command, args, env = {}) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
    let bytes = 0;
    child.stdout.on('data', (d) => (bytes += d.length));
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve({ ms: performance.now() - start, bytes }) : reject(new Error(`${command} exited ${code}`))));
  });
}

// The in-process run of the same call: bench_answer prints one JSON line per run.
async function inProcess(args) {
  const bin = path.join(build, 'bench/bench_answer');
  if (!existsSync(bin)) return [{ readMs: NaN, encodeMs: NaN }];
  const r = await run(bin, [...args, String(runs)]);
  if (r.code !== 0) throw new Error(`bench_answer: ${r.stderr}`);
  return r.stdout.trim().split('\n').map((l) => JSON.parse(l));
}

// Every page of the bench notes when it sends a call and when an answer's message event
// starts (read from the frame's head, so nothing is parsed twice), and when keys go down.
const instrument = () => {
  const sent = new Map();
  const got = new Map();
  window.__bridgeTimes = { sent, got };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (ev) => {
        const head = typeof ev.data === 'string' ? ev.data.slice(0, 32) : '';
        const m = /^\{"id":(\d+),/.exec(head);
        if (m && !got.has(+m[1])) got.set(+m[1], { at: performance.now(), bytes: ev.data.length, text: ev.data });
      });
    }
    send(text) {
      const m = typeof text === 'string' ? /^\{"id":(\d+),"method":(\d+)/.exec(text) : null;
      if (m) sent.set(+m[1], { at: performance.now(), method: +m[2] });
      super.send(text);
    }
  };
  window.addEventListener('keydown', (e) => (window.__keyAt = performance.now()), true);
};

// Resolves, in the page, once selector matches and a frame with it has been painted: the
// time from the last key press (or from `from`) to then.
const painted = (selector) =>
  new Promise((resolve) => {
    const check = () => {
      if (document.querySelector(selector)) {
        // The paint follows this frame's callbacks; a task queued now runs after it.
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now())));
        return;
      }
      requestAnimationFrame(check);
    };
    check();
  });

// The bridge leg of the largest answer the page got.
async function bridgeLeg(page) {
  return page.evaluate(() => {
    let best = null;
    for (const [id, s] of window.__bridgeTimes.sent) {
      const g = window.__bridgeTimes.got.get(id);
      if (g && (!best || g.bytes > best.bytes)) best = { ms: g.at - s.at, bytes: g.bytes, sentAt: s.at, gotAt: g.at, text: g.text };
    }
    if (!best) return null;
    // The back end's own time for the read, as the answer reports it: the last durationMs of
    // each of these answers is its read (a Redis command's, the statement's, the page's).
    const at = best.text.lastIndexOf('"durationMs":');
    const { text, ...leg } = best;
    return { ...leg, readMs: at < 0 ? NaN : parseFloat(text.slice(at + 13, at + 40)) };
  });
}

// Runs what is typed (Ctrl+Enter) and times it to the frame that paints selector; closes
// the page.
async function pressAndTime(page, selector, name, trace) {
  const t = trace ? await startTrace() : null;
  const done = page.evaluate(painted, selector);
  await page.pressControl('Enter');
  const at = await done;
  const keyAt = await page.evaluate(() => window.__keyAt);
  const endToEnd = at - keyAt;
  await stopTrace(t, name);
  const leg = await bridgeLeg(page);
  await page.close();
  // The page's own time: from the key press to the call sent, and from the answer to the paint.
  return { endToEnd, leg, page: leg ? leg.sentAt - keyAt + (at - leg.gotAt) : NaN };
}

async function newPage(browser, brume, state) {
  const page = await browser.newPage();
  await page.addInitScript(instrument);
  await page.addInitScript(([key, value]) => {
    if (sessionStorage.getItem('bench.seeded')) return;
    sessionStorage.setItem('bench.seeded', '1');
    localStorage.setItem(key, value);
  }, [WORKSPACE, JSON.stringify(state)]);
  return page;
}

async function startTrace() {
  if (!traceDir) return null;
  return browser.trace(['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink', 'loading', 'disabled-by-default-v8.cpu_profiler']);
}

async function stopTrace(stop, name) {
  if (!stop) return;
  await writeFile(path.join(traceDir, `${name}.json`), JSON.stringify({ traceEvents: await stop() }));
}

const servers = await startServers(['redis', 'postgres']);
const { redis, postgres: pg } = servers;
const brume = await startBrume();
const browser = await launchBare(chromiumFlags, { width: 1440, height: 900 });
const results = [];

try {
  // ---- Data: 50,000 keys in db 0, an 80,000-member set in db 1, a 20-column table. ----
  const cli = (args) => run('redis-cli', ['-h', redis.host, '-p', String(redis.port), ...args]);
  await cli(['-n', '0', 'EVAL', "for i = 1, 50000 do redis.call('SET', 'key:' .. string.format('%06d', i), 'v') end", '0']);
  await cli(['-n', '1', 'EVAL', "for i = 1, 80000 do redis.call('SADD', KEYS[1], 'member:' .. string.format('%06d', i)) end", '1', 'members']);
  const pgEnv = { PGPASSWORD: pg.password };
  const psqlArgs = ['-h', pg.host, '-p', String(pg.port), '-U', pg.user, '-d', 'postgres', '-X'];
  const columns = Array.from({ length: COLS }, (_, i) =>
    i === 0 ? 'id int primary key' : i % 4 === 1 ? `n${i} numeric(12,2)` : i % 4 === 2 ? `t${i} text` : i % 4 === 3 ? `d${i} timestamptz` : `b${i} boolean`);
  const values = Array.from({ length: COLS }, (_, i) =>
    i === 0 ? 'g' : i % 4 === 1 ? `g * 1.25 + ${i}` : i % 4 === 2 ? `'row ' || g || ' col ${i}'` : i % 4 === 3 ? `'2024-01-01'::timestamptz + g * interval '1 minute'` : `g % ${i} = 0`);
  const setup = await run('psql', [...psqlArgs, '-q', '-v', 'ON_ERROR_STOP=1', '-c',
    `CREATE TABLE wide (${columns.join(', ')}); INSERT INTO wide SELECT ${values.join(', ')} FROM generate_series(1, ${ROWS}) g; ANALYZE wide;`], { env: { ...process.env, ...pgEnv } });
  if (setup.code !== 0) throw new Error(`psql: ${setup.stderr}`);

  const blank = ({ id: '', env: 'local', user: '', password: '', filePath: '', sslMode: 'disable', tls: {}, params: '', srv: false,
    ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
    protection: 'open', groupName: '', color: 'sky', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0 });
  const setupPage = await browser.newPage();
  await setupPage.goto(brume.url);
  await setupPage.waitFor('nav[aria-label="Workspaces"]');
  const save = (c) => callBound(setupPage, 'ConnectionService', 'SaveConnection', [{ ...blank, ...c }]);
  const conns = {
    keys: await save({ name: 'keys', kind: 'redis', host: redis.host, port: redis.port, database: '0' }),
    members: await save({ name: 'members', kind: 'redis', host: redis.host, port: redis.port, database: '1' }),
    pg: await save({ name: 'pg', kind: 'postgres', host: pg.host, port: pg.port, user: pg.user, password: pg.password, database: 'postgres' }),
  };
  await setupPage.close();
  const workspace = (conn, tab) => {
    const key = `conn:${conn.id}`;
    const tabs = tab ? [{ id: 'services', kind: 'services' }, { ...tab, sessionKey: key }] : [{ id: 'services', kind: 'services' }];
    return { workspace: key, activeTabId: tab ? tab.id : 'services', sidebarOpen: true, tabs, lastTab: {} };
  };

  // ---- (a) the Redis console. ----
  async function consoleRun(conn, command, lines, name, trace) {
    const page = await newPage(browser, brume, workspace(conn));
    await page.goto(brume.url);
    await page.waitFor('[role="tree"][aria-label="Keys"]');
    await page.click('[data-redis-browser] button[aria-label^="New Console"]');
    await page.click('.cm-content');
    await page.insertText(command);
    return pressAndTime(page, `[data-reply] [data-reply-lines="${lines}"] [data-lines-from]`, name, trace);
  }

  async function redisCase(name, conn, db, command, cliArgs, lines) {
    const page = [];
    const peer = [];
    const same = [];
    await consoleRun(conn, command, lines, name, false); // warms the connection and the server
    const cli = ['-h', redis.host, '-p', String(redis.port), '-n', db];
    for (let i = 0; i < runs; i++) {
      page.push(await consoleRun(conn, command, lines, name, i === 0 && traceDir));
      // To a pipe redis-cli prints bare values; --no-raw prints them as the console does
      // (numbered and quoted).
      peer.push((await timed('redis-cli', [...cli, ...cliArgs])).ms);
      same.push((await timed('redis-cli', [...cli, '--no-raw', ...cliArgs])).ms);
    }
    const inproc = await inProcess(['redis', redis.host, String(redis.port), db, command]);
    return { name, page, peer, same, inproc };
  }

  if (only.includes('keys')) results.push(await redisCase('KEYS * over 50,000 keys', conns.keys, '0', 'KEYS *', ['KEYS', '*'], 50_000));
  if (only.includes('smembers')) results.push(await redisCase('SMEMBERS of 80,000 members', conns.members, '1', 'SMEMBERS members', ['SMEMBERS', 'members'], 80_000));

  // ---- (b) the SQL editor. ----
  const SQL = 'SELECT * FROM wide ORDER BY id';
  // Column 1 of row 0: the warming query's result has no second column.
  const firstCell = '[role="grid"] [data-r="0"][data-c="1"]';
  async function editorRun(name, trace) {
    const page = await newPage(browser, brume, workspace(conns.pg, { id: 'q1', kind: 'query', database: 'postgres', title: 'Query 1', sql: 'select 1' }));
    await page.goto(brume.url);
    // A first small query: the session is open and the result pane drawn once, as in use.
    await page.click('[data-tab-pane="q1"] .cm-content');
    await page.pressControl('Enter');
    await page.waitFor('[data-tab-pane="q1"] [data-results-bar]');
    await page.evaluate(() => new Promise((resolve) => {
      const bar = () => document.querySelector('[data-tab-pane="q1"] [data-results-bar]').textContent;
      const check = () => (/^1 row/.test(bar()) ? resolve() : setTimeout(check, 10));
      check();
    }));
    await page.click('[data-tab-pane="q1"] .cm-content');
    await page.pressControl('a');
    await page.insertText(SQL);
    await page.evaluate(() => window.__bridgeTimes.sent.clear());
    return pressAndTime(page, firstCell, name, trace);
  }
  if (only.includes('editor')) {
    const page = [];
    const peer = [];
    await editorRun('editor', false);
    for (let i = 0; i < runs; i++) {
      page.push(await editorRun('editor', i === 0 && traceDir));
      peer.push((await timed('psql', [...psqlArgs, '-c', SQL], pgEnv)).ms);
    }
    const inproc = await inProcess(['postgres', pg.host, String(pg.port), 'postgres', SQL, pg.user, pg.password]);
    results.push({ name: `editor: ${ROWS.toLocaleString('en')} rows × ${COLS} columns to the first cell`, page, peer, inproc });
  }

  // ---- (c) a 10,000-row page of a table. ----
  async function tableRun(trace) {
    const page = await newPage(browser, brume, workspace(conns.pg, { id: 't1', kind: 'table', database: 'postgres', schema: 'public', table: 'wide', view: 'data' }));
    await page.addInitScript(() => localStorage.setItem('brume.pageSize', '10000'));
    const t = trace ? await startTrace(page) : null;
    const start = Date.now();
    await page.goto(brume.url);
    const at = await page.evaluate(painted, '[role="grid"] [data-r="0"][data-c="1"]');
    // From the page's own start: the tab opens as the page does.
    const endToEnd = at;
    await stopTrace(t, 'table');
    const leg = await bridgeLeg(page);
    await page.close();
    return { endToEnd, leg, page: leg ? leg.sentAt + (at - leg.gotAt) : NaN, wall: Date.now() - start };
  }
  if (only.includes('table')) {
    const page = [];
    await tableRun(false);
    for (let i = 0; i < runs; i++) page.push(await tableRun(i === 0 && traceDir));
    const inproc = await inProcess(['postgres-table', pg.host, String(pg.port), 'postgres', 'public.wide', pg.user, pg.password]);
    results.push({ name: 'table page of 10,000 rows (page load to first cell)', page, peer: null, inproc });
  }
  // Chromium's own floor for each answer's bytes, for scale.
  const floors = await socketFloor(browser, results.map((r) => r.page[0].leg?.bytes ?? 0), runs);
  results.forEach((r, i) => (r.floor = floors[i].times));
} finally {
  await browser.close();
  await brume.stop();
  await servers.stop();
}

const [load1] = os.loadavg();
console.log(`\n${runs} runs, ${os.availableParallelism()} cores usable (of ${os.cpus().length}), load ${load1.toFixed(1)} at the end; medians (ranges)`);
const columns = [
  'case',
  'answer',
  'Brume end to end',
  'bridge leg',
  'page (before the call + after the answer)',
  'in process (read + encode)',
  'bridge leg − in process, per MB',
  "read in the page's run",
  'bridge leg − (that read + encode), per MB',
  "a bare page's receipt of as many bytes",
  'peer to a pipe',
  'end to end / peer',
  "peer in the console's format",
  'end to end / that',
];
console.log(`| ${columns.join(' | ')} |`);
console.log(`|${'---|'.repeat(columns.length)}`);
for (const r of results) {
  const e2e = r.page.map((p) => p.endToEnd);
  const legs = r.page.map((p) => p.leg?.ms ?? NaN);
  const own = r.page.map((p) => p.page);
  const mb = (r.page[0].leg?.bytes ?? 0) / 1048576;
  const read = r.inproc.map((x) => x.readMs);
  const enc = r.inproc.map((x) => x.encodeMs);
  const inMs = median(read) + median(enc);
  const over = (median(legs) - inMs) / mb;
  // The same call's read in the run itself, where the database shares the machine with the page.
  const inRun = r.page.map((p) => p.leg?.readMs ?? NaN);
  const overInRun = median(r.page.map((p) => ((p.leg?.ms ?? NaN) - (p.leg?.readMs ?? NaN) - median(enc)) / mb));
  const peer = r.peer ? `${ms(median(r.peer))} (${range(r.peer)})` : '—';
  const ratio = r.peer ? (median(e2e) / median(r.peer)).toFixed(2) : '—';
  const same = r.same ? `${ms(median(r.same))} (${range(r.same)})` : '—';
  const sameRatio = r.same ? (median(e2e) / median(r.same)).toFixed(2) : '—';
  console.log(`| ${r.name} | ${mb.toFixed(2)} MB | ${ms(median(e2e))} (${range(e2e)}) | ${ms(median(legs))} (${range(legs)}) | ${ms(median(own))} (${range(own)}) | ${ms(inMs)} (${ms(median(read))} + ${ms(median(enc))}) | ${over.toFixed(1)} ms | ${ms(median(inRun))} (${range(inRun)}) | ${overInRun.toFixed(1)} ms | ${ms(median(r.floor))} (${range(r.floor)}) | ${peer} | ${ratio} | ${same} | ${sameRatio} |`);
}
