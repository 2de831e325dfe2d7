// Starts the built program and a browser for the end-to-end tests.
//
//   const brume = await startBrume();          // headless, temporary BRUME_HOME
//   const browser = await launchChromium();    // Debian's chromium, fresh profile
//   const page = await browser.newPage();
//   await page.goto(brume.url);
//   ...
//   await browser.close(); await brume.stop();
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

// The program under test: BRUME_BIN (set by scripts/test), else the default build folder.
export const brumeBin = process.env.BRUME_BIN ?? path.resolve(here, '../../build/src/brume');

export const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// FNV-1a 32-bit of "brume/internal/services." + service + "." + method: how pages name methods.
export function methodId(service, method) {
  let hash = 0x811c9dc5;
  for (const byte of Buffer.from(`brume/internal/services.${service}.${method}`, 'utf8')) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash;
}

// A child process whose exit can be awaited at any time.
function track(child) {
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return exited;
}

// Waits for a process to end, up to ms; kills it after that.
async function settle(child, exited, ms) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)));
  const result = await Promise.race([exited, late]);
  clearTimeout(timer);
  if (result) return result;
  child.kill('SIGKILL');
  return { code: null, signal: 'SIGKILL', timedOut: true };
}

// Starts the program headless with a temporary data root and reads the address it prints.
// `unprivileged`: as root, the program runs as the test user "brume-test" (made by
// scripts/setup), since the database servers it starts refuse to run as root.
// `home`: a folder of an earlier start, used again and kept when this one stops.
export async function startBrume({ env = {}, headless = true, unprivileged = false, home: kept } = {}) {
  const home = kept ?? (await mkdtemp(path.join(tmpdir(), 'brume-e2e-')));
  const childEnv = {
    ...process.env,
    BRUME_HOME: path.join(home, 'data'),
    BRUME_KEYCHAIN: 'off',
    ...(headless ? { BRUME_HEADLESS: '1', BRUME_LISTEN: '127.0.0.1:0' } : {}),
    ...env,
  };
  let command = brumeBin;
  let args = [];
  if (unprivileged && process.getuid() === 0) {
    const id = await run('id', ['-u', 'brume-test']);
    if (id.code !== 0) throw new Error('the user brume-test is missing (scripts/setup creates it)');
    await run('chown', ['brume-test:', home]);
    Object.assign(childEnv, { HOME: home, TMPDIR: home });
    command = 'setpriv';
    args = ['--reuid=brume-test', '--regid=brume-test', '--init-groups', brumeBin];
  }
  const child = spawn(command, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = track(child);
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const stdoutLines = [];
  const lines = createInterface({ input: child.stdout });
  lines.on('line', (l) => stdoutLines.push(l));

  const stop = async (signal = 'SIGTERM', ms = 60_000) => {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    const result = await settle(child, exited, ms);
    if (!kept) await rm(home, { recursive: true, force: true });
    return { ...result, stdout: stdoutLines, stderr };
  };

  if (!headless) return { home, child, exited, stop, stderr: () => stderr };

  const first = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 20_000);
    const done = (value) => {
      clearTimeout(timer);
      resolve(value);
    };
    lines.once('line', done);
    exited.then(() => done(null));
  });
  if (!first) {
    const result = await stop('SIGKILL', 5_000);
    throw new Error(`brume printed no address (exit ${JSON.stringify(result)}): ${stderr}`);
  }
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64})$/.exec(first);
  if (!m) {
    await stop('SIGKILL', 5_000);
    throw new Error(`unexpected first line from brume: ${first}`);
  }
  return { url: first, port: Number(m[1]), token: m[2], home, child, exited, stop, stderr: () => stderr };
}

// Debian's chromium through playwright, with a fresh profile that is removed on close.
export async function launchChromium() {
  const profile = await mkdtemp(path.join(tmpdir(), 'brume-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumFlags.filter((f) => f !== '--headless'),
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    await rm(profile, { recursive: true, force: true });
  };
  return context;
}

// Runs a program to its end; its exit code and output.
export function run(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.once('error', reject);
    child.once('exit', (code) => resolve({ code, stdout, stderr }));
  });
}
