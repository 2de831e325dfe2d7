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

const settle = (ms) => new Promise((r) => setTimeout(r, ms));

// Asks check again until it answers truly or 30 s pass (a busy machine draws slowly); its
// last answer.
async function within(check, limit = 30_000) {
  const until = Date.now() + limit;
  let answer = await check();
  while (!answer && Date.now() < until) {
    await settle(200);
    answer = await check();
  }
  return answer;
}

// The main window's id once it is shown, or ''.
async function mainWindow() {
  return within(async () => {
    const found = await run('xdotool', ['search', '--onlyvisible', '--name', '^Brume$'], { env: { ...process.env, DISPLAY: display } });
    return found.stdout.trim().split('\n').filter(Boolean).pop() ?? '';
  });
}

// Screenshots into file until the interface is drawn (blank would be the black root and one
// flat window colour; the drawn interface has text); the colours last seen.
async function drawn(file) {
  let count = 0;
  await within(async () => {
    await screenshot(file);
    count = await colours(file);
    return count >= 16;
  });
  return count;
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
    await within(async () => {
      tree = (await run('xwininfo', ['-display', display, '-root', '-tree'])).stdout;
      return sized.test(tree);
    });
    assert.match(tree, sized, tree + brume.stderr());

    const count = await drawn(shot);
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

// Screenshots into file until at least `pixels` differ from the reference screenshot; how
// many differed last.
async function changedFrom(reference, file, pixels) {
  let changed = 0;
  await within(async () => {
    await screenshot(file);
    changed = await changedPixels(reference, file);
    return changed >= pixels;
  });
  return changed;
}

// Screenshots into file until two in a row are alike but for a caret's blink: whatever was
// drawing has finished. False when the screen kept changing for 30 s.
async function stable(file) {
  const previous = `${file}.previous.png`;
  await screenshot(previous);
  const still = await within(async () => {
    await screenshot(file);
    const changed = await changedPixels(previous, file);
    await run('cp', [file, previous]);
    return changed < 500;
  });
  await rm(previous, { force: true });
  return still;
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
    const id = await mainWindow();
    assert.ok(id, `no Brume window: ${brume.stderr()}`);
    assert.ok((await drawn(shot)) >= 16, `the window looks blank; stderr: ${brume.stderr()}`);
    assert.ok(await stable(shot), 'the window kept changing');
    await xdotool('windowfocus', '--sync', id);
    const geometry = await xdotool('getwindowgeometry', '--shell', id);
    const x = Number(/X=(\d+)/.exec(geometry)[1]);
    const y = Number(/Y=(\d+)/.exec(geometry)[1]);
    await xdotool('mousemove', String(x + 700), String(y + 600), 'click', '1');
    assert.ok(await stable(shot), 'the window kept changing after the click');

    // Ctrl+K is the View menu's accelerator: the page opens its palette over the window.
    await xdotool('key', '--clearmodifiers', 'ctrl+k');
    const palette = path.join(artifacts, 'desktop-palette.png');
    const changed = await changedFrom(shot, palette, 50_000);
    assert.ok(changed >= 50_000, `the palette did not open (${changed} pixels changed)`);
    await xdotool('key', 'Escape');

    // A click on "File" in the menu bar pops up its menu, a window of its own.
    const windows = async () => (await run('xwininfo', ['-display', display, '-root', '-children'])).stdout;
    const mapped = async () => (await windows()).split('\n').filter((l) => /\d+x\d+\+/.test(l)).length;
    const shown = await mapped();
    const before = new Set((await windows()).split('\n'));
    await xdotool('mousemove', String(x + 60), String(y + 10), 'click', '1');
    let now = shown;
    await within(async () => {
      now = await mapped();
      return now > shown;
    });
    const menuShot = path.join(artifacts, 'desktop-file-menu.png');
    await screenshot(menuShot);
    assert.ok(now > shown, 'the File menu did not open');
    // The menu follows the dark interface: GTK's dark variant, not light items over it.
    const popup = (await windows()).split('\n').filter((l) => !before.has(l) && /\d+x\d+\+/.test(l));
    const [, w, h, px, py] = /(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(popup.at(-1) ?? '') ?? [];
    assert.ok(w, `no new menu window: ${popup.join('; ')}`);
    // Measured once the menu has drawn its items (more than a flat background).
    const crop = ['-crop', `${w}x${h}+${px}+${py}`];
    let mean = '';
    await within(async () => {
      await screenshot(menuShot);
      const drawn = await run('convert', [menuShot, ...crop, '-format', '%k', 'info:']);
      if (Number(drawn.stdout) < 16) return false;
      mean = (await run('convert', [menuShot, ...crop, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'])).stdout;
      return true;
    });
    assert.ok(mean !== '', 'the File menu drew no items');
    assert.ok(Number(mean) < 0.35, `the File menu is drawn light (mean ${mean})`);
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
  try {
    const id = await mainWindow();
    assert.ok(id, `no Brume window: ${brume.stderr()}`);
    const start = path.join(artifacts, 'desktop-before-table.png');
    assert.ok((await drawn(start)) >= 16, `the window looks blank; stderr: ${brume.stderr()}`);
    assert.ok(await stable(start), 'the window kept changing');
    await xdotool('windowfocus', '--sync', id);
    // The palette's last entry is the saved connection; then the sidebar's filter opens its
    // table. Each key waits for what the one before it opened.
    await xdotool('key', '--clearmodifiers', 'ctrl+k');
    const palette = path.join(artifacts, 'desktop-table-palette.png');
    const opened = await changedFrom(start, palette, 50_000);
    assert.ok(opened >= 50_000, `the palette did not open (${opened} pixels changed)`);
    assert.ok(await stable(palette), 'the palette kept changing');
    await xdotool('key', 'End');
    assert.ok(await stable(palette), 'the palette kept changing after End');
    await xdotool('key', 'Return');
    const connected = path.join(artifacts, 'desktop-connected.png');
    const shown = await changedFrom(start, connected, 100_000);
    assert.ok(shown >= 100_000, `the connection did not open (${shown} pixels changed)`);
    assert.ok(await stable(connected), 'the connected window kept changing');
    // The sidebar's only table, below the database switch and the table filter.
    const geometry = await xdotool('getwindowgeometry', '--shell', id);
    const x = Number(/X=(\d+)/.exec(geometry)[1]);
    const y = Number(/Y=(\d+)/.exec(geometry)[1]);
    await xdotool('mousemove', String(x + 110), String(y + 216), 'click', '1');
    const shot = path.join(artifacts, 'desktop-table-tab.png');
    const changed = await changedFrom(connected, shot, 100_000);
    // The pointer leaves the sidebar so that no tooltip covers the tab.
    await xdotool('mousemove', String(x + 700), String(y + 600));
    await stable(shot);
    assert.ok(changed >= 100_000, `the table tab did not open (${changed} pixels changed)`);
  } finally {
    const result = await brume.stop('SIGTERM');
    await rm(home, { recursive: true, force: true });
    assert.equal(result.code, 0, `brume ended with ${JSON.stringify(result)}`);
  }
});
