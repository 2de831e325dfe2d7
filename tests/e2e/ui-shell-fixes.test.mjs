// Shell behaviour checked in the real browser: the saved workspace survives a reconnect at
// launch that fails, the production header tint, the look of a dragged rail tile, and an error
// toast raised from an open dialog stays outside the region the dialog hides.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { createServer } from 'node:net';
import { callBound, openPage, screenshot, waitFor, WORKSPACE_KEY, workspaceStorage } from './ui-helpers.mjs';

const closedPort = () =>
  new Promise((resolve) => {
    const srv = createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });

let brume;
let browser;
let pg;
const conns = {};

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  const { page } = await openPage(browser, brume);
  for (const [name, env] of [['local-pg', 'local'], ['prod-pg', 'production']]) {
    conns[name] = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name, env })]);
  }
  // A server that is down: a port nothing listens on.
  conns.down = await callBound(page, 'ConnectionService', 'SaveConnection', [{ ...pg.connection({ name: 'down-pg' }), port: await closedPort() }]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

const headerColour = (page) => page.locator('header').first().evaluate((el) => getComputedStyle(el).backgroundColor);
const canvasColour = (page) => page.evaluate(() => {
  const probe = document.createElement('div');
  probe.className = 'bg-canvas';
  document.body.appendChild(probe);
  const c = getComputedStyle(probe).backgroundColor;
  probe.remove();
  return c;
});

// "rgb(17, 18, 20)" or "color(srgb 0.1 0.2 0.3)" as 0..255 channels.
function channels(css) {
  const rgb = /^rgba?\(([\d.]+), ([\d.]+), ([\d.]+)/.exec(css);
  if (rgb) return rgb.slice(1, 4).map(Number);
  const srgb = /^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)/.exec(css);
  if (srgb) return srgb.slice(1, 4).map((v) => Number(v) * 255);
  throw new Error(`unexpected colour ${css}`);
}

test('the header of a production workspace is tinted towards the production colour', async () => {
  const local = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns['local-pg'].id}`) });
  await local.page.getByRole('listbox', { name: 'Tables' }).waitFor();
  const canvas = channels(await canvasColour(local.page));
  assert.deepEqual(channels(await headerColour(local.page)), canvas);
  await local.page.close();

  const prod = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns['prod-pg'].id}`) });
  await prod.page.locator('[data-production-bar]').waitFor();
  const tinted = channels(await headerColour(prod.page));
  // 5 % of the way from the canvas (#111214) to the production rose (#f43f5e).
  const want = canvas.map((c, i) => c + (([244, 63, 94][i] - c) * 5) / 100);
  tinted.forEach((c, i) => assert.ok(Math.abs(c - want[i]) < 1.5, `channel ${i}: ${c} vs ${want[i]} (${tinted})`));
  await screenshot(prod.page, 'shell-production-header');
  await prod.page.close();
});

test('an error toast raised from an open dialog has no aria-hidden ancestor', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns['local-pg'].id}`) });
  await page.getByRole('listbox', { name: 'Tables' }).waitFor();
  await page.getByRole('button', { name: 'New Database…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByPlaceholder('my_app_dev').fill('postgres');
  await dialog.getByRole('button', { name: 'Create' }).click();
  const alert = page.getByRole('alert').filter({ hasText: 'Could not create database' });
  await alert.waitFor();
  assert.match(await alert.textContent(), /already exists/);
  // The dialog stays open for another name, and hides the application behind it.
  assert.equal(await dialog.isVisible(), true);
  assert.equal(await page.locator('#root').getAttribute('aria-hidden'), 'true');
  assert.equal(await alert.evaluate((el) => !!el.closest('[aria-hidden="true"]')), false);
  await screenshot(page, 'shell-toast-over-dialog');
  await dialog.getByPlaceholder('my_app_dev').fill('brume_e2e_new');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await page.getByRole('status').filter({ hasText: 'Created database brume_e2e_new' }).waitFor();
  await waitFor(async () => (await page.getByLabel('Database', { exact: true }).inputValue().catch(() => '')) === 'brume_e2e_new');
  assert.equal(await pg.sql("SELECT count(*) FROM pg_database WHERE datname = 'brume_e2e_new'"), '1');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the dragged rail tile is faded and shrunk, even under the pointer', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns['local-pg'].id}`) });
  const rail = page.getByRole('navigation', { name: 'Workspaces' });
  const tile = (name) => rail.getByRole('button', { name, exact: true });
  await waitFor(async () => (await tile('local-pg').getAttribute('aria-current').catch(() => null)) === 'true', 25_000);
  await rail.getByRole('button', { name: 'Connections', exact: true }).click();
  await page.locator('main [role="listitem"]', { has: page.getByText('prod-pg', { exact: true }) }).dblclick();
  await waitFor(async () => (await tile('prod-pg').getAttribute('aria-current').catch(() => null)) === 'true', 25_000);

  const look = (name) => tile(name).evaluate((el) => ({ opacity: Number(getComputedStyle(el).opacity), width: el.getBoundingClientRect().width }));
  const resting = await look('local-pg');
  const box = await tile('local-pg').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  // Past the 5-pixel threshold, and still over the tile, where the hover rule applies.
  for (const dy of [3, 6, 9]) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + dy);
  // The look eases in: it is waited for, however slowly the page draws.
  let dragged = resting;
  const draggedLook = () => Math.abs(dragged.opacity - 0.3) < 0.01 && Math.abs(dragged.width - resting.width * 0.75) < 1;
  await waitFor(async () => {
    dragged = await look('local-pg');
    return draggedLook();
  }).catch(() => {});
  await screenshot(page, 'shell-dragged-tile');
  await page.mouse.up();
  assert.ok(Math.abs(dragged.opacity - 0.3) < 0.01, `opacity while dragged: ${dragged.opacity}`);
  assert.ok(Math.abs(dragged.width - resting.width * 0.75) < 1, `width ${dragged.width} vs ${resting.width}`);
  await waitFor(async () => (await look('local-pg')).opacity > 0.3).catch(() => {});
  assert.ok((await look('local-pg')).opacity > 0.3, 'the tile returns to its resting look');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a reconnect at launch that fails keeps the saved workspace and its tabs', async () => {
  const key = `conn:${conns.down.id}`;
  const tab = { id: 'q1', kind: 'query', sessionKey: key, database: 'postgres', title: 'Query 1', sql: 'select 1' };
  const storage = workspaceStorage(key, [tab]);
  const { page } = await openPage(browser, brume, { storage, clock: true });
  await page.getByRole('alert').filter({ hasText: 'Could not connect' }).waitFor({ timeout: 30_000 });
  // Past the saver's delay on the page's clock: a save it had scheduled has run.
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), WORKSPACE_KEY), storage[WORKSPACE_KEY]);
  await page.close();
});
