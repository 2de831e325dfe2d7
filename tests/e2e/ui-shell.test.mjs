// The interface shell in headless Chromium against the real program: theme, keyboard and
// menu commands, and the look of the window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, methodId, startBrume } from './harness.mjs';
import { openPage, screenshot, waitFor } from './ui-helpers.mjs';

let brume;
let browser;

before(async () => {
  brume = await startBrume();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
});

const theme = (page) => page.evaluate(() => document.documentElement.dataset.theme);
const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

test('starts dark on Local Services with the native window colour', async () => {
  const { page, errors } = await openPage(browser, brume);
  assert.equal(await theme(page), 'dark');
  assert.equal(await background(page), 'rgb(17, 18, 20)');
  assert.equal(await page.locator('header').getByText('Local Services').count(), 1);
  assert.equal(await page.getByRole('button', { name: 'Local Services' }).getAttribute('aria-current'), 'true');
  assert.ok(!page.url().includes('token='), page.url());
  await screenshot(page, 'home-dark');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the appearance button cycles the theme, tells the window and survives a reload', async () => {
  const { page, sent } = await openPage(browser, brume);
  await page.getByRole('button', { name: 'Appearance: Dark' }).click();
  assert.equal(await theme(page), 'light');
  assert.equal(await background(page), 'rgb(255, 255, 255)');
  await page.getByRole('status').filter({ hasText: 'Theme: Light' }).waitFor();
  await waitFor(() => sent.some((f) => f.method === methodId('EngineService', 'SetWindowTheme') && f.args[0] === 'light'));
  await screenshot(page, 'home-light');

  await page.reload();
  await page.waitForSelector('nav[aria-label="Workspaces"]');
  assert.equal(await theme(page), 'light');

  // Right-click offers the themes and row densities.
  await page.getByRole('button', { name: 'Appearance: Light' }).click({ button: 'right' });
  assert.equal(await page.getByRole('menuitem', { name: 'Compact Rows' }).getAttribute('aria-disabled'), 'true');
  await page.getByRole('menuitem', { name: 'Dark' }).click();
  assert.equal(await theme(page), 'dark');
  assert.equal(await background(page), 'rgb(17, 18, 20)');
  await page.close();
});

test('keys run commands: palette, console, history, workspaces', async () => {
  const { page } = await openPage(browser, brume);
  await page.keyboard.press('Control+k');
  await page.locator('[cmdk-input]').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('[cmdk-input]').waitFor({ state: 'detached' });

  await page.keyboard.press('Control+j');
  await page.locator('section[aria-label="SQL Console"]').waitFor();
  await page.keyboard.press('Control+y');
  await page.locator('aside[aria-label="Query History"]').waitFor();
  await screenshot(page, 'panels-open');
  await page.keyboard.press('Control+j');
  await page.locator('section[aria-label="SQL Console"]').waitFor({ state: 'detached' });
  // Close Tab closes the history panel before any tab.
  await page.keyboard.press('Control+w');
  await page.locator('aside[aria-label="Query History"]').waitFor({ state: 'detached' });

  await page.keyboard.press('Control+2');
  await page.locator('header').first().getByText('Connections', { exact: true }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Connections', exact: true }).getAttribute('aria-current'), 'true');
  await page.keyboard.press('Control+1');
  await page.locator('header').getByText('Local Services').waitFor();
  await page.close();
});

test('a menu command acts once, also when the key press already ran it', async () => {
  const { page, push } = await openPage(browser, brume, { clock: true });
  await page.bringToFront();
  const consoleOpen = () => page.locator('section[aria-label="SQL Console"]').count();
  const history = page.locator('aside[aria-label="Query History"]');
  // Menu events are handled in the order they come: once the history panel a later one
  // opens is shown, the events before it were handled.
  const afterwards = async () => {
    await push('menu:action', 'history');
    await history.waitFor();
    await push('menu:action', 'history');
    await history.waitFor({ state: 'detached' });
  };

  await push('menu:action', 'console');
  await waitFor(async () => (await consoleOpen()) === 1);

  // The native accelerator and the page both see the key: the menu's echo is dropped. The
  // page's clock stands still meanwhile: the echo comes within its window however slow the
  // machine.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.keyboard.press('Control+j');
  await push('menu:action', 'console');
  await page.clock.resume();
  await afterwards();
  assert.equal(await consoleOpen(), 0);

  // Later than 300 ms the menu command is a command of its own.
  await page.clock.fastForward(400);
  await push('menu:action', 'console');
  await waitFor(async () => (await consoleOpen()) === 1);

  await push('menu:action', 'connections');
  await page.locator('header').first().getByText('Connections', { exact: true }).waitFor();

  // With a dialog open the menu does nothing.
  await push('menu:action', 'new-connection');
  await page.getByRole('dialog').waitFor();
  // Events are handled in the order they come: once the SQL console shows a line pushed
  // after the menu command, the command was handled (and dropped) before it.
  await push('menu:action', 'services');
  await push('sql:log', { id: 1e9, sessionKey: '', connName: 'marker', database: '', source: 'system', sql: 'select 1 as menu_marker', durationMs: 1, rowCount: 1, timestamp: Date.now() });
  await page.locator('section[aria-label="SQL Console"]').getByText('menu_marker').waitFor();
  assert.equal(await page.locator('header').first().getByText('Connections', { exact: true }).count(), 1);
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await page.close();
});

test('the rail menus open and the tooltips describe the buttons', async () => {
  const { page } = await openPage(browser, brume);
  await page.getByRole('button', { name: 'Local Services' }).hover();
  await page.getByRole('tooltip').filter({ hasText: '0 managed · 0 running' }).waitFor();
  await page.getByRole('button', { name: 'Connect or Add' }).click();
  for (const item of ['Connect to Saved…', 'New Connection…', 'Import from URL…', 'Import from App…', 'New Local Service…']) {
    await page.getByRole('menuitem', { name: item }).waitFor();
  }
  await screenshot(page, 'connect-or-add-menu');
  await page.getByRole('menuitem', { name: 'New Local Service…' }).click();
  await page.getByRole('dialog').waitFor();
  await page.getByRole('button', { name: 'Close' }).first().click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await page.close();
});
