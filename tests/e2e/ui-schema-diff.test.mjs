// The schema diff tab in headless Chromium against the real program and a real PostgreSQL,
// as a new user: compare a staging database with production, look through the differences,
// open the migration in a query tab of the target, run it, and compare again.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, openPage, paletteCommand, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let brume;
let browser;
let pg;
let conn;

const base = `
  CREATE TYPE status AS ENUM ('new', 'paid');
  CREATE TABLE customers (id int PRIMARY KEY, name text NOT NULL, email text, tier int);
  CREATE TABLE orders (id int PRIMARY KEY, customer_id int, total numeric(10,2) DEFAULT 0, state status DEFAULT 'new');
  CREATE FUNCTION order_total(n int) RETURNS numeric LANGUAGE sql AS 'SELECT total FROM orders WHERE id = n';`;

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  for (const db of ['diff_staging', 'diff_prod']) {
    await pg.sql(`DROP DATABASE IF EXISTS ${db}`);
    await pg.sql(`CREATE DATABASE ${db}`);
    await pg.sql(base, db);
  }
  await pg.sql(
    `ALTER TYPE status ADD VALUE 'shipped';
     ALTER TABLE customers ALTER tier TYPE bigint, ALTER email SET NOT NULL;
     ALTER TABLE orders ADD COLUMN placed date, ADD CONSTRAINT orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id);
     CREATE INDEX orders_placed ON orders (placed);
     CREATE TABLE invoices (id int PRIMARY KEY, order_id int REFERENCES orders (id), issued date NOT NULL);
     CREATE VIEW open_orders AS SELECT id, total FROM orders WHERE state <> 'paid';
     CREATE OR REPLACE FUNCTION order_total(n int) RETURNS numeric LANGUAGE sql AS 'SELECT coalesce(total, 0) FROM orders WHERE id = n';`,
    'diff_staging',
  );
  await pg.sql(`CREATE TABLE legacy_audit (id int, note text); INSERT INTO orders (id, state) VALUES (1, 'paid');`, 'diff_prod');
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'shop', db: 'diff_staging', protection: 'confirm' })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

const entry = (page, id) => page.locator(`[data-diff-entry="${id}"]`);

test('compare staging with production, run the migration, compare again', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await page.locator('[data-table="public.orders"]').waitFor();
  await paletteCommand(page, 'Compare Schemas (Schema Diff)…');
  const tab = page.locator('[data-schema-diff]');
  await tab.waitFor();
  // One session: the target starts on another of its databases; pick production.
  assert.equal(await tab.getByLabel('Source database').inputValue(), 'diff_staging');
  await tab.getByLabel('Target database').selectOption('diff_prod');
  await screenshot(page, 'schema-diff-start');
  await tab.getByRole('button', { name: 'Compare', exact: true }).click();

  const summary = tab.locator('[data-diff-summary]');
  await waitFor(async () => /differences/.test((await summary.textContent()) ?? ''), 20_000);
  assert.match(await summary.textContent(), /^7 differences·\+2 added·~4 modified·−1 removed·\d+ unchanged/);
  // The first changed table is open with its changes.
  const pane = tab.locator('[data-table-diff="customers"]');
  await pane.waitFor();
  assert.match(await pane.locator('[data-change="column:tier"]').textContent(), /^~columntier− integer\+ bigint$/);
  await screenshot(page, 'schema-diff-changes');

  await entry(page, 'table:orders').click();
  await tab.getByRole('radio', { name: 'DDL Diff' }).click();
  await waitFor(async () => (await tab.locator('[data-line="add"]').count()) > 0);
  assert.match(await tab.locator('[data-ddl-diff]').textContent(), /orders_customer/);
  await screenshot(page, 'schema-diff-ddl');

  await entry(page, 'object:enum:status').click();
  await tab.getByRole('radio', { name: 'Migration SQL' }).click();
  await waitFor(async () => /ALTER TYPE "public"\."status" ADD VALUE 'shipped' AFTER 'paid';/.test(await tab.locator('.cm-content').textContent()));
  await screenshot(page, 'schema-diff-enum-migration');

  // Filters: Removed lists the one removed table.
  await tab.getByRole('radio', { name: 'Removed' }).click();
  assert.deepEqual(await tab.locator('[data-diff-entry]').evaluateAll((els) => els.map((e) => e.dataset.diffEntry)), ['table:legacy_audit']);
  await tab.getByRole('radio', { name: 'Changed' }).click();

  // Run the whole migration in a query tab of the target database.
  await tab.getByRole('button', { name: 'Open in Target Query' }).click();
  const editor = page.locator('[data-tab-pane]:not([hidden]) .cm-content');
  await waitFor(async () => /-- table invoices \(added\)/.test((await editor.textContent()) ?? ''));
  await screenshot(page, 'schema-diff-migration-query');
  await page.locator('[data-tab-pane]:not([hidden]) .cm-content').click();
  await page.keyboard.press('Control+Shift+Enter');
  const dialog = page.getByRole('dialog');
  await waitFor(async () => (await dialog.count()) > 0 || (await page.getByText(/statements/).count()) > 0, 20_000);
  if ((await dialog.count()) > 0) {
    await screenshot(page, 'schema-diff-migration-review');
    await dialog.getByRole('button', { name: /^(Apply|Run|Execute)/ }).last().click();
  }
  await waitFor(async () => (await pg.sql("SELECT count(*) FROM pg_tables WHERE tablename = 'invoices'", 'diff_prod')) === '1', 20_000);
  assert.equal(await pg.sql("SELECT count(*) FROM pg_tables WHERE tablename = 'invoices'", 'diff_staging'), '1');
  assert.equal(await pg.sql('SELECT state FROM orders WHERE id = 1', 'diff_prod'), 'paid');

  // Back in the diff tab, comparing again finds nothing left.
  await page.getByRole('tab', { name: /Schema Diff|Compare/ }).first().click();
  await tab.getByRole('button', { name: 'Re-compare' }).click();
  await waitFor(async () => /^Schemas match/.test((await summary.textContent()) ?? ''), 20_000);
  await tab.getByText('Schemas are identical').waitFor();
  await screenshot(page, 'schema-diff-identical');
  assert.deepEqual(errors, []);
});
