// Helpers of the interface's browser tests: a page on the running program, calls made over
// its own bridge, events pushed into its socket, screenshots.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { methodId } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const artifacts = path.join(here, 'artifacts');

export const viewport = { width: 1360, height: 860 };

// Opens the interface. The socket passes through a route so that a test can push back-end
// events (as the native menu would) into the page's connection; every frame still reaches
// the real program and every answer comes from it.
// With clock, the page's clock is one the test can stop (page.clock.pauseAt) and move on.
export async function openPage(browser, brume, { storage, clock = false } = {}) {
  const page = await browser.newPage();
  if (clock) await page.clock.install();
  await page.setViewportSize(viewport);
  const pushers = [];
  const sent = [];
  const received = [];
  await page.routeWebSocket(/\/bridge/, (ws) => {
    const server = ws.connectToServer();
    pushers.push((frame) => ws.send(JSON.stringify(frame)));
    ws.onMessage((m) => {
      try {
        sent.push(JSON.parse(m));
      } catch {
        /* not a frame */
      }
      server.send(m);
    });
    server.onMessage((m) => {
      try {
        received.push(JSON.parse(m));
      } catch {
        /* not a frame */
      }
      ws.send(m);
    });
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (storage) {
    await page.addInitScript((items) => {
      if (sessionStorage.getItem('e2e.seeded')) return;
      sessionStorage.setItem('e2e.seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.goto(brume.url);
  await page.waitForSelector('nav[aria-label="Workspaces"]');
  return {
    page,
    errors,
    // Frames the page sent to the back end, and those it got back.
    sent,
    received,
    // Sends an event frame to the page as the back end does.
    push: async (event, data) => {
      for (const until = Date.now() + 30_000; pushers.length === 0 && Date.now() < until; ) await new Promise((r) => setTimeout(r, 50));
      assert.ok(pushers.length > 0, 'the page opened no bridge socket');
      for (const p of pushers) p({ event, data });
    },
  };
}

// Calls a bound method from inside the page over a socket of its own (with the token the
// page keeps in its session storage), as any client of the bridge can.
export async function callBound(page, service, method, args) {
  const reply = await page.evaluate(
    ([id, a]) =>
      new Promise((resolve) => {
        const token = sessionStorage.getItem('brume.bridgeToken');
        const ws = new WebSocket(`ws://${location.host}/bridge?token=${token}`);
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, method: id, args: a }));
        ws.onmessage = (m) => {
          const frame = JSON.parse(m.data);
          if (frame.id !== 1) return; // events reach every socket
          resolve(frame);
          ws.close();
        };
        ws.onerror = () => resolve({ error: 'socket refused' });
      }),
    [methodId(service, method), args],
  );
  if (reply.error) throw new Error(`${service}.${method}: ${reply.error}`);
  return reply.result;
}

// Waits until the page has had the answer to a call of service.method made after `since`
// (frame counts that frameMark took, before a reload say), then until the page has drawn
// what that answer changed.
export async function waitForAnswer(opened, service, method, since = { sent: 0, received: 0 }) {
  const id = methodId(service, method);
  const answered = () => {
    const call = opened.sent.slice(since.sent).find((f) => f.method === id);
    return call && opened.received.slice(since.received).some((f) => f.id === call.id);
  };
  await waitFor(answered).catch(() => assert.fail(`no answer to ${service}.${method}; sent ${JSON.stringify(opened.sent.slice(since.sent))}`));
  await nextFrames(opened.page);
}

// How many frames an opened page has sent and received so far.
export function frameMark(opened) {
  return { sent: opened.sent.length, received: opened.received.length };
}

// Waits until the page has drawn two more frames: a state change made before is on screen.
export async function nextFrames(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(r)))));
}

export async function screenshot(page, name) {
  await mkdir(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

export async function waitFor(fn, ms = 30_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Opens the Connections workspace from the rail.
export async function openConnectionsHome(page) {
  await page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name: 'Connections', exact: true }).click();
  await page.locator('[data-screen="connections-home"]').waitFor();
}

export const WORKSPACE_KEY = 'brume.workspaceState.v1';

// The tabs the page has saved in its local storage (none before it saves).
export async function savedTabs(page) {
  const text = await page.evaluate((key) => localStorage.getItem(key), WORKSPACE_KEY);
  return text ? JSON.parse(text).tabs.filter((t) => t.kind !== 'services') : [];
}

// Local storage that makes the page reopen the saved workspace `key` with these tabs.
export function workspaceStorage(key, tabs = [], activeTabId = tabs[0]?.id ?? 'services') {
  const state = { workspace: key, activeTabId, sidebarOpen: true, tabs: [{ id: 'services', kind: 'services' }, ...tabs], lastTab: {} };
  return { [WORKSPACE_KEY]: JSON.stringify(state) };
}

// Runs a command of the palette (Ctrl+K) by its exact label.
export async function paletteCommand(page, label) {
  await page.keyboard.press('Control+k');
  const input = page.locator('[cmdk-input]');
  await input.waitFor();
  await input.fill(label);
  await waitFor(async () => (await page.locator('[cmdk-item][data-selected="true"] [data-label]').textContent()) === label);
  await page.keyboard.press('Enter');
}

// A cell of the data grid, and an edit of it through its inline editor.
export const gridCell = (page, r, c) => page.locator(`[role="grid"] [data-r="${r}"][data-c="${c}"]`);

export async function editCell(page, r, c, text) {
  await gridCell(page, r, c).dblclick();
  const input = page.getByLabel('Cell value');
  await input.fill(text);
  await input.press('Enter');
  await input.waitFor({ state: 'detached' });
}

// A saved connection to the MongoDB peer of startServers, for ConnectionService.SaveConnection.
export function mongoConnection(server, { name, database, protection = 'open', color = 'emerald' }) {
  return {
    id: '', name, kind: 'mongodb', env: 'local', host: server.host, port: server.port, user: '', password: '', database,
    filePath: '', sslMode: '', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
    params: 'directConnection=true', srv: false, protection, groupName: '', color, icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
  };
}

// Headless, a file dialog is the page's path dialog: it suggests a path, and the test types
// the one it wants and presses Enter. Returns the suggested path and the dialog's title.
export async function answerPathDialog(page, path) {
  const field = page.locator('#path-dialog-field');
  await field.waitFor();
  const dialog = page.getByRole('dialog').filter({ has: field });
  const suggested = await field.inputValue();
  const title = (await dialog.getByRole('heading').textContent())?.trim() ?? '';
  await field.fill(path);
  await field.press('Enter');
  await field.waitFor({ state: 'detached' });
  return { suggested, title };
}
