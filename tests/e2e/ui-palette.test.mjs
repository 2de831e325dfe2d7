// The command palette in headless Chromium against the real program: it opens with Ctrl+K and
// finds a saved connection, a table of the open session and a command by loose text.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { callBound, openPage, screenshot, waitFor } from './ui-helpers.mjs';

let brume;
let browser;

before(async () => {
  brume = await startBrume();
  browser = await launchChromium();
  const file = path.join(brume.home, 'shop.sqlite');
  const made = await run('sqlite3', [file, 'create table customers(id integer primary key, name text); create table orders(id integer primary key, total real); create view big_orders as select * from orders where total > 100;']);
  assert.equal(made.code, 0, made.stderr);
  const { page } = await openPage(browser, brume);
  await callBound(page, 'ConnectionService', 'SaveConnection', [{
    id: '', name: 'shop', kind: 'sqlite', env: 'staging', host: '', port: 0, user: '', password: '', database: '', filePath: file,
    sslMode: '', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
    params: '', srv: false, protection: '', groupName: '', color: '', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
  }]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
});

const selected = (page) => page.locator('[cmdk-item][data-selected="true"] [data-label]').textContent();
const selectedHint = (page) => page.locator('[cmdk-item][data-selected="true"]').textContent();

async function palette(page, text) {
  if ((await page.locator('[cmdk-input]').count()) === 0) await page.keyboard.press('Control+k');
  const input = page.locator('[cmdk-input]');
  await input.waitFor();
  await input.fill(text);
  return input;
}

// Opens the palette afresh and types the text until the best match is the label: the
// session's tables may arrive while it is open, and a list that changes under the same text
// need not select its new best match. A try that selects nothing is a miss, not a wait.
async function typeUntil(page, text, label) {
  await waitFor(async () => {
    if ((await page.locator('[cmdk-input]').count()) > 0) {
      await page.keyboard.press('Escape');
      await waitFor(async () => (await page.locator('[cmdk-input]').count()) === 0);
    }
    await palette(page, text);
    const best = page.locator('[cmdk-item][data-selected="true"] [data-label]');
    return (await best.count()) > 0 && (await best.first().textContent()) === label;
  });
}

test('the palette connects, opens a table and runs a command', async () => {
  const { page, errors } = await openPage(browser, brume);
  await page.keyboard.press('Control+k');
  await page.locator('[cmdk-input]').waitFor();
  assert.equal(await page.locator('[cmdk-input]').getAttribute('placeholder'), 'Search services, connections, commands…');
  await screenshot(page, 'palette-open');
  // Rows show the Linux key labels and no Command-key glyph, drawn or written.
  assert.equal(await page.locator('[cmdk-list] svg.lucide-command').count(), 0);
  assert.doesNotMatch(await page.locator('[cmdk-list]').textContent(), /⌘/);
  assert.match(await page.locator('[cmdk-list]').textContent(), /Ctrl\+Shift\+N/);
  await page.keyboard.press('Escape');
  await waitFor(async () => (await page.locator('[cmdk-input]').count()) === 0);

  // A saved connection by a loose spelling of its name.
  await palette(page, 'conect shp');
  assert.equal(await selected(page), 'Connect to shop');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.getByRole('button', { name: 'shop' }).getAttribute('aria-current').catch(() => null)) === 'true');

  // A table of the session; views carry their type as the hint.
  // The session's tables arrive after the connect.
  await typeUntil(page, 'ordrs', 'orders');
  assert.equal(await page.locator('[cmdk-input]').getAttribute('placeholder'), 'Search tables in shop, services, commands…');
  await palette(page, 'big');
  await waitFor(async () => (await selected(page)) === 'big_orders' && (await selectedHint(page)).endsWith('view'));
  await screenshot(page, 'palette-tables');
  await typeUntil(page, 'ordrs', 'orders');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.locator('[role="tab"][aria-selected="true"]').textContent())?.trim() === 'orders');

  // A command found by one of its synonyms.
  await palette(page, 'appearance bright');
  assert.equal(await selected(page), 'Theme: Light');
  await page.keyboard.press('Enter');
  await waitFor(async () => page.evaluate(() => document.documentElement.classList.contains('light')));
  await palette(page, 'zzqqxx');
  await page.getByText('No results').waitFor();
  await page.mouse.click(5, 5); // the backdrop closes it
  await waitFor(async () => (await page.locator('[cmdk-input]').count()) === 0);
  assert.deepEqual(errors, []);
  await page.close();
});
