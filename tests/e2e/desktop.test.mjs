// The desktop window on a virtual X display: it opens at its size with the interface drawn.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { brumeBin, launchChromium, run, startBrume } from './harness.mjs';
import { callBound, openPage } from './ui-helpers.mjs';

const artifacts = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');

let xvfb;
let display;

// Xvfb on a display number of its own choosing, written to fd 3.
before(async () => {
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 20_000);
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
});

after(() => {
  xvfb?.kill('SIGTERM');
});

// Unique colours in the screenshot at file.
async function colours(file) {
  const r = await run('identify', ['-format', '%k', file]);
  assert.equal(r.code, 0, r.stderr);
  return Number(r.stdout.trim());
}

async function screenshot(file) {
  const r = await run('import', ['-display', display, '-window', 'root', file]);
  assert.equal(r.code, 0, r.stderr);
}

test('the main window opens with the interface drawn, and a second launch hands over', async () => {
  const env = { DISPLAY: display, BRUME_HEADLESS: '', BRUME_LISTEN: '', WAYLAND_DISPLAY: '' };
  const brume = await startBrume({ headless: false, env });
  try {
    await mkdir(artifacts, { recursive: true });
    const shot = path.join(artifacts, 'desktop-main.png');

    // A top-level window titled "Brume" at its default size (GTK also makes a hidden leader
    // window of that name, 10x10).
    let tree = '';
    const sized = /"Brume": \(.*\)\s+1360x860\+/;
    for (let i = 0; i < 100 && !sized.test(tree); i++) {
      tree = (await run('xwininfo', ['-display', display, '-root', '-tree'])).stdout;
      if (!sized.test(tree)) await new Promise((r) => setTimeout(r, 200));
    }
    assert.match(tree, sized, tree + brume.stderr());

    // Blank would be the black root and one flat window colour; the drawn interface has text.
    let count = 0;
    for (let i = 0; i < 60 && count < 16; i++) {
      await screenshot(shot);
      count = await colours(shot);
      if (count < 16) await new Promise((r) => setTimeout(r, 500));
    }
    assert.ok(count >= 16, `the window looks blank (${count} colours); stderr: ${brume.stderr()}`);
    assert.ok((await readFile(shot)).length > 1000);

    // A second launch on the same data root asks this one to show itself and ends with 0.
    const second = await run(brumeBin, [], {
      env: { ...process.env, ...env, BRUME_HOME: path.join(brume.home, 'data'), BRUME_KEYCHAIN: 'off' },
    });
    assert.equal(second.code, 0, second.stderr);
    assert.equal(second.stdout, '');
    assert.equal(brume.child.exitCode, null, 'the first instance ended');
  } finally {
    const result = await brume.stop('SIGTERM');
    assert.equal(result.code, 0, `brume ended with ${JSON.stringify(result)}`);
    assert.equal(result.stderr, '');
  }
});

// How many pixels differ between two screenshots.
async function changedPixels(a, b) {
  const r = await run('compare', ['-metric', 'AE', a, b, 'null:']);
  return Number(r.stderr.trim().split(/\s/)[0]);
}

async function xdotool(...args) {
  const r = await run('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  assert.equal(r.code, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

test('the menu bar opens its menus and an accelerator reaches the page as its command', async () => {
  const env = { DISPLAY: display, BRUME_HEADLESS: '', BRUME_LISTEN: '', WAYLAND_DISPLAY: '' };
  const brume = await startBrume({ headless: false, env });
  try {
    await mkdir(artifacts, { recursive: true });
    const shot = path.join(artifacts, 'desktop-menu.png');
    let id = '';
    for (let i = 0; i < 100 && !id; i++) {
      const found = await run('xdotool', ['search', '--onlyvisible', '--name', '^Brume$'], { env: { ...process.env, DISPLAY: display } });
      id = found.stdout.trim().split('\n').filter(Boolean).pop() ?? '';
      if (!id) await new Promise((r) => setTimeout(r, 200));
    }
    assert.ok(id, `no Brume window: ${brume.stderr()}`);
    let count = 0;
    for (let i = 0; i < 60 && count < 16; i++) {
      await screenshot(shot);
      count = await colours(shot);
      if (count < 16) await new Promise((r) => setTimeout(r, 500));
    }
    await new Promise((r) => setTimeout(r, 1000)); // the page's first render settles
    await xdotool('windowfocus', '--sync', id);
    const geometry = await xdotool('getwindowgeometry', '--shell', id);
    const x = Number(/X=(\d+)/.exec(geometry)[1]);
    const y = Number(/Y=(\d+)/.exec(geometry)[1]);
    await xdotool('mousemove', String(x + 700), String(y + 600), 'click', '1');
    await new Promise((r) => setTimeout(r, 300));
    await screenshot(shot);

    // Ctrl+K is the View menu's accelerator: the page opens its palette over the window.
    await xdotool('key', '--clearmodifiers', 'ctrl+k');
    const palette = path.join(artifacts, 'desktop-palette.png');
    let changed = 0;
    for (let i = 0; i < 40 && changed < 50_000; i++) {
      await new Promise((r) => setTimeout(r, 100));
      await screenshot(palette);
      changed = await changedPixels(shot, palette);
    }
    assert.ok(changed >= 50_000, `the palette did not open (${changed} pixels changed)`);
    await xdotool('key', 'Escape');

    // A click on "File" in the menu bar pops up its menu, a window of its own.
    const windows = async () => (await run('xwininfo', ['-display', display, '-root', '-children'])).stdout;
    const mapped = async () => (await windows()).split('\n').filter((l) => /\d+x\d+\+/.test(l)).length;
    const shown = await mapped();
    const before = new Set((await windows()).split('\n'));
    await xdotool('mousemove', String(x + 60), String(y + 10), 'click', '1');
    let now = shown;
    for (let i = 0; i < 30 && now <= shown; i++) {
      await new Promise((r) => setTimeout(r, 100));
      now = await mapped();
    }
    await new Promise((r) => setTimeout(r, 300)); // the menu draws its items
    const menuShot = path.join(artifacts, 'desktop-file-menu.png');
    await screenshot(menuShot);
    assert.ok(now > shown, 'the File menu did not open');
    // The menu follows the dark interface: GTK's dark variant, not light items over it.
    const popup = (await windows()).split('\n').filter((l) => !before.has(l) && /\d+x\d+\+/.test(l));
    const [, w, h, px, py] = /(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(popup.at(-1) ?? '') ?? [];
    assert.ok(w, `no new menu window: ${popup.join('; ')}`);
    const mean = await run('convert', [menuShot, '-crop', `${w}x${h}+${px}+${py}`, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']);
    assert.equal(mean.code, 0, mean.stderr);
    assert.ok(Number(mean.stdout) < 0.35, `the File menu is drawn light (mean ${mean.stdout})`);
    await xdotool('key', 'Escape');
  } finally {
    const result = await brume.stop('SIGTERM');
    assert.equal(result.code, 0, `brume ended with ${JSON.stringify(result)}`);
  }
});

test('the desktop window shows the table tab of a saved connection', async () => {
  // A saved SQLite connection, stored by a headless run on the same data root.
  const home = await mkdtemp(path.join(tmpdir(), 'brume-desktop-table-'));
  const file = path.join(home, 'notes.sqlite');
  const made = await run('sqlite3', [file, "create table notes (id integer primary key, body text, stars int); insert into notes (body, stars) values ('first note', 1), ('second note', 2), ('third', null);"]);
  assert.equal(made.code, 0, made.stderr);
  const data = path.join(home, 'data');
  const headless = await startBrume({ env: { BRUME_HOME: data } });
  const browser = await launchChromium();
  try {
    const { page } = await openPage(browser, headless);
    await callBound(page, 'ConnectionService', 'SaveConnection', [{
      id: '', name: 'notes', kind: 'sqlite', env: 'local', host: '', port: 0, user: '', password: '', database: '', filePath: file,
      sslMode: '', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
      params: '', srv: false, protection: '', groupName: '', color: 'sky', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
    }]);
  } finally {
    await browser.close();
    await headless.stop();
  }

  const env = { DISPLAY: display, BRUME_HEADLESS: '', BRUME_LISTEN: '', WAYLAND_DISPLAY: '', BRUME_HOME: data };
  const brume = await startBrume({ headless: false, env });
  const settle = (ms) => new Promise((r) => setTimeout(r, ms));
  try {
    let id = '';
    for (let i = 0; i < 100 && !id; i++) {
      const found = await run('xdotool', ['search', '--onlyvisible', '--name', '^Brume$'], { env: { ...process.env, DISPLAY: display } });
      id = found.stdout.trim().split('\n').filter(Boolean).pop() ?? '';
      if (!id) await settle(200);
    }
    assert.ok(id, `no Brume window: ${brume.stderr()}`);
    const start = path.join(artifacts, 'desktop-before-table.png');
    let count = 0;
    for (let i = 0; i < 60 && count < 16; i++) {
      await screenshot(start);
      count = await colours(start);
      if (count < 16) await settle(500);
    }
    await settle(1000);
    await xdotool('windowfocus', '--sync', id);
    // The palette's last entry is the saved connection; then the sidebar's filter opens its table.
    await xdotool('key', '--clearmodifiers', 'ctrl+k');
    await settle(600);
    await xdotool('key', 'End');
    await settle(300);
    await xdotool('key', 'Return');
    const connected = path.join(artifacts, 'desktop-connected.png');
    let shown = 0;
    for (let i = 0; i < 40 && shown < 100_000; i++) {
      await settle(250);
      await screenshot(connected);
      shown = await changedPixels(start, connected);
    }
    assert.ok(shown >= 100_000, `the connection did not open (${shown} pixels changed)`);
    await settle(1500);
    await screenshot(connected);
    // The sidebar's only table, below the database switch and the table filter.
    const geometry = await xdotool('getwindowgeometry', '--shell', id);
    const x = Number(/X=(\d+)/.exec(geometry)[1]);
    const y = Number(/Y=(\d+)/.exec(geometry)[1]);
    await xdotool('mousemove', String(x + 110), String(y + 216), 'click', '1');
    const shot = path.join(artifacts, 'desktop-table-tab.png');
    let changed = 0;
    for (let i = 0; i < 40 && changed < 100_000; i++) {
      await settle(250);
      await screenshot(shot);
      changed = await changedPixels(connected, shot);
    }
    // The pointer leaves the sidebar so that no tooltip covers the tab.
    await xdotool('mousemove', String(x + 700), String(y + 600));
    await settle(1000);
    await screenshot(shot);
    assert.ok(changed >= 100_000, `the table tab did not open (${changed} pixels changed)`);
  } finally {
    const result = await brume.stop('SIGTERM');
    await rm(home, { recursive: true, force: true });
    assert.equal(result.code, 0, `brume ended with ${JSON.stringify(result)}`);
  }
});
