// The MongoDB collection tab in headless Chromium against the real program and the MongoDB
// wire-protocol peer of tests/mongo: a saved connection opens on a collection, which is
// paged, filtered, sorted and projected; the document panel follows the selected row; the
// export menu marks a filtered view; the Indexes view lists the collection's indexes; Active
// Queries lists the server's operations; edits are staged, committed through the review and
// reverted from the Changes tab.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { callBound, editCell, gridCell, mongoConnection, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
let conn;
let reviewed;


const orders = Array.from({ length: 250 }, (_, i) => ({
  _id: i + 1,
  status: i % 5 === 0 ? 'failed' : 'paid',
  total: (i + 1) * 1.5,
  customer: { name: ['Ann', 'Bob', 'Cyd'][i % 3], tier: i % 2 ? 'pro' : 'free' },
}));

before(async () => {
  servers = await startServers(['mongodb'], {
    mongodbCommands: [
      `shop ${JSON.stringify({ insert: 'orders', documents: orders })}`,
      `shop ${JSON.stringify({ createIndexes: 'orders', indexes: [{ key: { status: 1, total: -1 }, name: 'status_total' }, { key: { 'customer.name': 1 }, name: 'by_customer', unique: false }] })}`,
    ],
  });
  [brume, browser] = await Promise.all([startBrume(), launchChromium()]);
  const { page } = await openPage(browser, brume);
  const saved = (name, protection) => mongoConnection(servers.mongodb, { name, database: 'shop', protection });
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [saved('docs', 'open')]);
  reviewed = await callBound(page, 'ConnectionService', 'SaveConnection', [saved('docs-reviewed', 'confirm')]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
});

async function openCollection(name, id = conn.id) {
  const key = `conn:${id}`;
  const tab = { id: 'c1', kind: 'table', sessionKey: key, database: 'shop', schema: '', table: name, view: 'data' };
  const opened = await openPage(browser, brume, { storage: workspaceStorage(key, [tab], 'c1') });
  await opened.page.bringToFront();
  await opened.page.getByTestId('collection-tab').waitFor({ timeout: 30_000 });
  return opened;
}

const range = (page) => page.getByTestId('doc-range').textContent();
const waitText = (fn, want) => waitFor(async () => (await fn()) === want || null, 30_000).catch(async () => assert.equal(await fn(), want));

async function typeQuery(page, label, text) {
  const editor = page.getByLabel(label, { exact: true }).locator('.cm-content');
  await editor.click();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type(text);
}

test('pages through a collection and shows the selected document', async () => {
  const { page, errors } = await openCollection('orders');
  await waitText(() => range(page), '1–100+ documents');
  assert.equal(await page.getByTestId('page-number').textContent(), 'Page 1');
  const panel = page.getByTestId('document-panel');
  await panel.getByText("status: 'failed'").waitFor();
  assert.equal(await panel.locator('span[title]').first().textContent(), '1');
  await screenshot(page, 'collection-first-page');

  await page.getByRole('button', { name: 'Next Page' }).click();
  await waitText(() => range(page), '101–200+ documents');
  await page.getByRole('button', { name: 'Next Page' }).click();
  await waitText(() => range(page), '201–250 documents');
  assert.equal(await page.getByRole('button', { name: 'Next Page' }).isDisabled(), true);

  // Another row selected: the panel follows it.
  await page.locator('[role="grid"] [data-r="3"][data-c="1"]').click();
  await waitFor(async () => (await panel.locator('span[title]').first().textContent()) === '204' || null);
  await panel.getByText('total: 306').waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('filters, sorts and projects with shell literals, and reports a bad filter', async () => {
  const { page } = await openCollection('orders');
  await waitText(() => range(page), '1–100+ documents');
  await typeQuery(page, 'Filter', "{ status: 'failed', 'customer.tier': 'free' }");
  await typeQuery(page, 'Sort', '{ total: -1 }');
  await typeQuery(page, 'Project', '{ customer: 0 }');
  await page.getByRole('button', { name: /^Find/ }).click();
  await waitText(() => range(page), '1–25 documents');
  const header = await page.locator('[role="grid"] [role="columnheader"]').allTextContents();
  assert.ok(header.join(' ').includes('total') && !header.join(' ').includes('customer'), header.join('|'));
  await screenshot(page, 'collection-filtered');
  await page.getByTestId('document-panel').getByText('_id: 241').waitFor();

  await page.getByRole('button', { name: /^Export/ }).click();
  const menu = page.getByRole('menu');
  await menu.getByText('Export as JSON Lines (.jsonl) (filtered)').waitFor();
  await menu.getByText('Export as CSV (.csv) (filtered)').waitFor();
  await screenshot(page, 'collection-export-menu');
  await page.keyboard.press('Escape');

  await typeQuery(page, 'Filter', '{ total: }');
  await page.keyboard.press('Enter');
  await page.getByRole('alert').getByText("Filter: line 1: unexpected '}'").waitFor();
  // The last good page stays.
  assert.equal(await range(page), '1–25 documents');
  await screenshot(page, 'collection-bad-filter');

  await page.getByRole('button', { name: 'Clear Filter' }).click();
  await waitText(() => range(page), '1–100+ documents');
  await page.close();
});

test('lists the indexes of the collection', async () => {
  const { page } = await openCollection('orders');
  await page.getByRole('radio', { name: 'Indexes' }).click();
  await page.getByText('{ status: 1, total: -1 }').waitFor();
  await page.getByText('PRIMARY').waitFor();
  assert.equal(await page.getByRole('row').count(), 4);
  await screenshot(page, 'collection-indexes');
  await page.close();
});

test('Active Queries lists the operations of the MongoDB server', async () => {
  const { page, errors } = await openCollection('orders');
  await waitText(() => range(page), '1–100+ documents');
  await page.keyboard.press('Control+k');
  const input = page.locator('[cmdk-input]');
  await input.fill('Active Queries / Processes');
  await waitFor(async () => (await page.locator('[cmdk-item][data-selected="true"] [data-label]').textContent()) === 'Active Queries / Processes');
  await page.keyboard.press('Enter');
  // The listing operation itself is what the server is running.
  const row = page.locator('tr[data-process-id]').filter({ hasText: 'currentOp' });
  await row.first().waitFor({ timeout: 30_000 });
  await row.first().click();
  assert.match(await page.locator('[data-process-detail]').textContent(), /\{"currentOp":true/);
  await screenshot(page, 'collection-active-queries');
  assert.deepEqual(errors, []);
  await page.close();
});

test('edits a cell, deletes and inserts documents, and commits through the write review', async () => {
  const { page, errors } = await openCollection('orders', reviewed.id);
  await waitText(() => range(page), '1–100+ documents');
  // A cell: status of _id 2.
  await editCell(page, 1, 1, 'refunded');
  await page.getByRole('status').filter({ hasText: '1 pending change' }).waitFor();
  // The panel previews the edit.
  await gridCell(page, 1, 2).click();
  await page.getByTestId('document-panel').getByText('status: "refunded"').waitFor();
  // A deletion and a new document.
  await gridCell(page, 2, 1).click();
  await page.keyboard.press('Delete');
  await page.getByRole('button', { name: 'Insert document' }).click();
  const panel = page.getByTestId('document-panel');
  await panel.getByText('New document #1').waitFor();
  // The editor takes the focus on the template's empty line.
  await page.keyboard.type("_id: 1000, status: 'new'");
  await page.getByRole('status').filter({ hasText: '3 pending changes' }).waitFor();
  await screenshot(page, 'collection-staged-edits');

  await page.getByRole('button', { name: /^Commit/ }).click();
  const review = page.getByRole('dialog');
  await review.waitFor();
  await screenshot(page, 'collection-review');
  await review.getByRole('button', { name: /^Apply/ }).click();
  await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor({ timeout: 30_000 });
  await review.waitFor({ state: 'detached' });
  // The reloaded page holds what the server now has.
  await waitText(() => gridCell(page, 2, 0).textContent(), '4');
  assert.equal(await gridCell(page, 1, 1).textContent(), 'refunded');
  assert.equal(await range(page), '1–100+ documents');
  await screenshot(page, 'collection-saved');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the committed edits are listed in Changes and reverting them restores the documents', async () => {
  const { page, errors } = await openCollection('orders', reviewed.id);
  await waitText(() => gridCell(page, 1, 1).textContent(), 'refunded');
  await page.getByRole('button', { name: 'Database Tools' }).click();
  await page.getByRole('menuitem', { name: 'Changes' }).click();
  const entry = page.locator('[data-change-id]').first();
  await entry.waitFor();
  assert.match(await entry.textContent(), /orders/);
  await page.locator('[data-change-detail]').waitFor();
  await screenshot(page, 'collection-changes');
  await entry.getByRole('button', { name: 'Revert' }).click();
  const review = page.getByRole('dialog');
  await review.waitFor();
  await screenshot(page, 'collection-revert-review');
  await review.getByRole('button', { name: /Apply|Revert/ }).last().click();
  await review.waitFor({ state: 'detached', timeout: 30_000 });
  await waitText(() => page.locator('[data-change-id]').nth(1).textContent().then((t) => (/reverted/.test(t) ? 'reverted' : t)), 'reverted');

  // Back in the collection: the old status, the deleted document and no new one.
  await page.getByRole('tab', { name: /orders/ }).click();
  await page.getByTestId('collection-tab').getByRole('button', { name: 'Refresh (Ctrl+R)' }).click();
  await waitText(() => gridCell(page, 1, 1).textContent(), 'paid');
  await typeQuery(page, 'Filter', '{ _id: { $in: [3, 1000] } }');
  await page.keyboard.press('Enter');
  await waitText(() => range(page), '1–1 document');
  assert.equal(await gridCell(page, 0, 0).textContent(), '3');
  await screenshot(page, 'collection-reverted');
  assert.deepEqual(errors, []);
  await page.close();
});
