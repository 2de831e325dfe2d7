// Workspaces and tabs in headless Chromium against the real program: a saved SQLite
// connection is reconnected from the saved workspace, tabs open, close and split, and
// everything comes back after a reload.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { callBound, openPage, savedTabs, screenshot, waitFor } from './ui-helpers.mjs';

let brume;
let browser;
const conns = {};

function sqliteConnection(name, file, env) {
  return {
    id: '', name, kind: 'sqlite', env, host: '', port: 0, user: '', password: '', database: '', filePath: file,
    sslMode: '', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
    params: '', srv: false, protection: '', groupName: '', color: 'emerald', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
  };
}

before(async () => {
  brume = await startBrume();
  browser = await launchChromium();
  const { page } = await openPage(browser, brume);
  for (const [name, env] of [['alpha', 'local'], ['prod-db', 'production']]) {
    const file = path.join(brume.home, `${name}.sqlite`);
    const made = await run('sqlite3', [file, 'create table orders (id integer primary key, total real); insert into orders (total) values (9.5);']);
    assert.equal(made.code, 0, made.stderr);
    conns[name] = await callBound(page, 'ConnectionService', 'SaveConnection', [sqliteConnection(name, file, env)]);
  }
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
});

const KEY = 'brume.workspaceState.v1';

function savedWorkspace(key, tabs, activeTabId) {
  return JSON.stringify({ workspace: key, activeTabId, sidebarOpen: true, tabs: [{ id: 'services', kind: 'services' }, ...tabs], lastTab: {} });
}

const chips = (page) => page.locator('[role="tab"]').evaluateAll((els) => els.map((e) => e.textContent.trim()));
const activeChip = (page) => page.locator('[role="tab"][aria-selected="true"]').textContent();
const activeIndex = (page) => page.locator('[role="tab"]').evaluateAll((els) => els.findIndex((e) => e.getAttribute('aria-selected') === 'true'));

test('reconnects the saved workspace and shows its tabs', async () => {
  const key = `conn:${conns.alpha.id}`;
  const tabs = [
    { id: 'q1', kind: 'query', sessionKey: key, database: 'main', title: 'Query 1', sql: 'select 1' },
    { id: 't1', kind: 'table', sessionKey: key, database: 'main', schema: 'main', table: 'orders', view: 'data' },
    { id: 'gone', kind: 'query', sessionKey: 'conn:000000000000', database: 'main', title: 'Lost', sql: '' },
  ];
  const { page, errors } = await openPage(browser, brume, { storage: { [KEY]: savedWorkspace(key, tabs, 't1') } });
  // The window stays on Local Services until the connect is done, then shows the saved tab.
  await waitFor(async () => (await page.getByRole('button', { name: 'alpha' }).getAttribute('aria-current').catch(() => null)) === 'true');
  await waitFor(async () => (await chips(page)).length === 2);
  assert.deepEqual(await chips(page), ['Query 1', 'orders']);
  assert.equal(await activeChip(page), 'orders');
  await page.locator('[role="grid"]').getByText('9.5').waitFor();
  await screenshot(page, 'workspace-restored');
  assert.deepEqual(errors, []);
  await page.close();
});

test('tabs open, close, split and come back after a reload', async () => {
  const key = `conn:${conns.alpha.id}`;
  const tabs = [{ id: 'q1', kind: 'query', sessionKey: key, database: 'main', title: 'Query 1', sql: '' }];
  const { page, push } = await openPage(browser, brume, { storage: { [KEY]: savedWorkspace(key, tabs, 'q1') }, clock: true });
  await page.bringToFront();
  await waitFor(async () => (await chips(page)).length === 1);

  // One key press opens one tab although the native menu's accelerator also sends it. The
  // page's clock stands still meanwhile: the echo comes within its window however slow the
  // machine.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.keyboard.press('Control+t');
  await push('menu:action', 'new-tab');
  await page.clock.resume();
  // Menu events are handled in order: once a later one has shown its panel, the echo was handled.
  const history = page.locator('aside[aria-label="Query History"]');
  await push('menu:action', 'history');
  await history.waitFor();
  await push('menu:action', 'history');
  await history.waitFor({ state: 'detached' });
  assert.equal((await chips(page)).length, 2);
  await page.clock.fastForward(400);
  await push('menu:action', 'new-tab');
  await waitFor(async () => (await chips(page)).length === 3);
  assert.deepEqual(await chips(page), ['Query 1', 'Query 2', 'Query 3']);
  assert.equal(await activeChip(page), 'Query 3');

  // The close button of a chip, and Ctrl+W on the active tab.
  await page.locator('[role="tab"]', { hasText: 'Query 2' }).hover();
  await page.locator('[role="tab"]', { hasText: 'Query 2' }).getByRole('button', { name: 'Close tab' }).click();
  assert.deepEqual(await chips(page), ['Query 1', 'Query 3']);
  await page.keyboard.press('Control+t');
  await waitFor(async () => (await chips(page)).length === 3);
  await page.keyboard.press('Control+w');
  await waitFor(async () => (await chips(page)).length === 2);
  assert.equal(await activeChip(page), 'Query 3');

  // Split: the active tab and the other one side by side, each with its pane header.
  await page.keyboard.press('Control+Backslash');
  await page.locator('[data-pane="secondary"]').waitFor();
  assert.equal(await page.locator('[data-pane]').count(), 2);
  await page.getByRole('button', { name: 'Swap Panes' }).waitFor();
  await screenshot(page, 'split-pane');
  const before = await page.locator('[data-pane="primary"]').getAttribute('data-tab-pane');
  await page.getByRole('button', { name: 'Swap Panes' }).click();
  assert.notEqual(await page.locator('[data-pane="primary"]').getAttribute('data-tab-pane'), before);
  await page.getByRole('button', { name: /^Close Split Pane/ }).first().click();
  await page.locator('[data-pane="secondary"]').waitFor({ state: 'detached' });

  // From the chip's menu.
  await page.locator('[role="tab"]', { hasText: 'Query 1' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Open in Split Pane' }).click();
  await page.locator('[data-pane="secondary"]').waitFor();

  await page.getByRole('button', { name: /^Close Split Pane/ }).first().click();
  await page.locator('[data-pane="secondary"]').waitFor({ state: 'detached' });

  // Next and previous tab, round the ends. Titles may repeat: the chips are told apart by place.
  await page.keyboard.press('Control+t');
  await waitFor(async () => (await chips(page)).length === 3);
  await page.locator('[role="tab"]').first().click();
  await waitFor(async () => (await activeIndex(page)) === 0);
  for (const [key, want] of [['Control+Tab', 1], ['Control+Tab', 2], ['Control+Tab', 0], ['Control+Shift+Tab', 2], ['Control+Shift+Tab', 1]]) {
    await page.keyboard.press(key);
    await waitFor(async () => (await activeIndex(page)) === want).catch(async () =>
      assert.fail(`${key} made tab ${await activeIndex(page)} active, not tab ${want}`),
    );
  }

  // The tabs are saved shortly after they change and restored on reload.
  const saved = await chips(page);
  await waitFor(async () => JSON.stringify((await savedTabs(page)).map((t) => t.title)) === JSON.stringify(saved));
  await page.reload();
  await waitFor(async () => (await chips(page)).length === saved.length);
  assert.deepEqual(await chips(page), saved);
  await page.close();
});

test('the rail tile switches, describes and acts on its workspace', async () => {
  const key = `conn:${conns.alpha.id}`;
  const tabs = [{ id: 'q1', kind: 'query', sessionKey: key, database: 'main', title: 'Query 1', sql: '' }];
  const { page } = await openPage(browser, brume, { storage: { [KEY]: savedWorkspace(key, tabs, 'q1') } });
  const tile = page.getByRole('button', { name: 'alpha' });
  await tile.waitFor();
  await waitFor(async () => (await chips(page)).length === 1);

  await tile.hover();
  const tip = page.getByRole('tooltip');
  await tip.filter({ hasText: 'Connected' }).waitFor();
  assert.match(await tip.textContent(), /^alpha.*Ctrl\+3.*SQLite · alpha\.sqlite.*Connected$/);

  // Leaving and coming back shows the tab that was active.
  await page.getByRole('button', { name: 'Local Services' }).click();
  await page.locator('header').getByText('Local Services').waitFor();
  await page.keyboard.press('Control+3');
  await waitFor(async () => (await page.getByRole('button', { name: 'alpha' }).getAttribute('aria-current')) === 'true');
  assert.equal(await activeChip(page), 'Query 1');

  await tile.click({ button: 'right' });
  for (const item of ['Open Query Tab', 'Open in New Window', 'Edit…', 'Disconnect']) {
    await page.getByRole('menuitem', { name: item }).waitFor();
  }
  await screenshot(page, 'rail-tile-menu');
  await page.getByRole('menuitem', { name: 'Open Query Tab' }).click();
  await waitFor(async () => (await chips(page)).length === 2);
  await page.close();
});

test('a production workspace shows the warning bar', async () => {
  const key = `conn:${conns['prod-db'].id}`;
  const tabs = [{ id: 'p1', kind: 'query', sessionKey: key, database: 'main', title: 'Query 1', sql: '' }];
  const { page } = await openPage(browser, brume, { storage: { [KEY]: savedWorkspace(key, tabs, 'p1') } });
  await page.locator('[data-production-bar]').waitFor();
  await page.getByText('Production', { exact: false }).first().waitFor();
  await screenshot(page, 'production-workspace');

  // Disconnecting leaves for Connections and removes the tile and the tabs.
  await page.getByRole('button', { name: 'Disconnect' }).click();
  await page.locator('header').first().getByText('Connections', { exact: true }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'prod-db' }).count(), 0);
  assert.equal(await page.locator('[data-production-bar]').count(), 0);
  await page.close();
});
