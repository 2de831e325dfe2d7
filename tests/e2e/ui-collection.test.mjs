// The MongoDB collection tab in headless Chromium against the real program and the MongoDB
// wire-protocol peer of tests/mongo: a saved connection opens on a collection, which is
// paged, filtered, sorted and projected; the document panel follows the selected row; the
// export menu marks a filtered view; the Indexes view lists the collection's indexes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { callBound, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
let conn;

const noSsh = { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' };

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
  const m = servers.mongodb;
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [
    {
      id: '', name: 'docs', kind: 'mongodb', env: 'local', host: m.host, port: m.port, user: '', password: '', database: 'shop',
      filePath: '', sslMode: '', tls: {}, ssh: noSsh, params: 'directConnection=true', srv: false, protection: 'open',
      groupName: '', color: 'emerald', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
    },
  ]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
});

async function openCollection(name) {
  const key = `conn:${conn.id}`;
  const tab = { id: 'c1', kind: 'table', sessionKey: key, database: 'shop', schema: '', table: name, view: 'data' };
  const opened = await openPage(browser, brume, { storage: workspaceStorage(key, [tab], 'c1') });
  await opened.page.bringToFront();
  await opened.page.getByTestId('collection-tab').waitFor({ timeout: 30_000 });
  return opened;
}

const range = (page) => page.getByTestId('doc-range').textContent();
const waitText = (fn, want) => waitFor(async () => (await fn()) === want || null, 15_000).catch(async () => assert.equal(await fn(), want));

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
