// The schema sidebar in headless Chromium against the real program and a real PostgreSQL:
// tables and views listed with estimates, filter, favourites kept by the back end,
// multi-selection, copy actions through the clipboard, truncate and drop after confirmation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, openPage, savedTabs, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let brume;
let browser;
let pg;
let conn;

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  await browser.grantPermissions(['clipboard-read', 'clipboard-write']);
  await pg.sql(`
    CREATE TABLE customers (id int PRIMARY KEY, name text NOT NULL);
    CREATE TABLE orders (id int PRIMARY KEY, customer_id int REFERENCES customers, total numeric(10,2));
    CREATE TABLE order_items (order_id int, line int, sku text, PRIMARY KEY (order_id, line));
    CREATE TABLE "Audit Log" (id serial PRIMARY KEY, note text);
    CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;
    INSERT INTO customers SELECT g, 'customer ' || g FROM generate_series(1, 1500) g;
    INSERT INTO orders SELECT g, 1 + g % 1500, g * 1.5 FROM generate_series(1, 2500) g;
    INSERT INTO order_items SELECT g, 1, 'sku-' || g FROM generate_series(1, 40) g;
    ANALYZE;
  `);
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'shop', env: 'local' })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

const rowNames = (page) => page.getByRole('listbox', { name: 'Tables' }).getByRole('option').evaluateAll((els) => els.map((e) => e.querySelector('span.truncate')?.textContent));
const chips = (page) => page.locator('[role="tab"]').evaluateAll((els) => els.map((e) => e.textContent.trim()));

async function openShop() {
  const opened = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await opened.page.getByRole('listbox', { name: 'Tables' }).getByRole('option').first().waitFor();
  return opened;
}

test('lists, filters, opens and marks tables; favourites survive a reload', async () => {
  const { page, errors } = await openShop();
  assert.deepEqual(await rowNames(page), ['Audit Log', 'big_orders', 'customers', 'order_items', 'orders']);
  assert.equal(await page.getByLabel('Filter tables').getAttribute('placeholder'), 'Filter 5 tables');
  // Estimates come from the server's statistics.
  assert.equal(await page.locator('[data-table="public.customers"] [title="~1,500 rows"]').textContent(), '1.5k');
  assert.equal(await page.locator('[data-table="public.orders"] [title="~2,500 rows"]').textContent(), '2.5k');
  await screenshot(page, 'sidebar-tables');

  await page.getByLabel('Filter tables').fill('ORD');
  assert.deepEqual(await rowNames(page), ['big_orders', 'order_items', 'orders']);
  await page.getByLabel('Filter tables').press('Enter');
  await waitFor(async () => (await chips(page)).includes('big_orders'));
  assert.equal(await page.locator('[data-table="public.big_orders"]').getAttribute('aria-current'), 'true');
  await page.getByLabel('Filter tables').press('Escape');
  assert.equal(await page.getByLabel('Filter tables').inputValue(), '');

  await page.locator('[data-table="public.orders"]').hover();
  await page.getByRole('button', { name: 'Add orders to favourites' }).click();
  await page.getByRole('button', { name: /^Favourites/ }).waitFor();
  assert.deepEqual(await rowNames(page), ['orders', 'Audit Log', 'big_orders', 'customers', 'order_items']);
  await screenshot(page, 'sidebar-favourites');

  // The workspace is saved shortly after it changes: its table tab is there before the reload.
  await waitFor(async () => (await savedTabs(page)).some((t) => t.table === 'big_orders'));
  await page.reload();
  await page.getByRole('button', { name: /^Favourites/ }).waitFor();
  await page.getByRole('button', { name: 'Show favourites only' }).click();
  assert.deepEqual(await rowNames(page), ['orders']);
  assert.equal(await page.getByLabel('Filter tables').getAttribute('placeholder'), 'Filter 1 favourites');
  await page.getByRole('button', { name: 'Show all tables' }).click();
  await page.getByRole('button', { name: 'Remove orders from favourites' }).click();
  await page.getByRole('button', { name: /^Favourites/ }).waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('multi-selection, copy actions and the quoted SELECT', async () => {
  const { page, errors } = await openShop();
  await page.locator('[data-table="public.customers"]').click({ modifiers: ['Control'] });
  await page.locator('[data-table="public.orders"]').click({ modifiers: ['Shift'] });
  await page.getByText('3 selected').waitFor();
  await page.locator('[data-table="public.order_items"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy Structure (DDL) for 3 Tables' }).waitFor();
  await screenshot(page, 'sidebar-multi-select');
  await page.getByRole('menuitem', { name: 'Copy 3 Table Names' }).click();
  await page.getByRole('status').filter({ hasText: 'Copied 3 names' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'customers\norder_items\norders');

  await page.locator('[data-table="public.orders"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy Structure (DDL) for 3 Tables' }).click();
  await page.getByRole('status').filter({ hasText: 'Copied structure (DDL) for 3 tables' }).waitFor();
  const ddl = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(ddl, /CREATE TABLE[^;]*customers[\s\S]*;\n\nCREATE TABLE[^;]*order_items[\s\S]*;\n\nCREATE TABLE[^;]*orders/);

  await page.getByRole('listbox', { name: 'Tables' }).press('Escape');
  await page.getByText('3 selected').waitFor({ state: 'detached' });

  await page.locator('[data-table="public.Audit Log"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy SELECT Statement' }).click();
  await page.getByRole('status').filter({ hasText: 'Copied SELECT statement for Audit Log' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'SELECT *\nFROM "Audit Log"\nLIMIT 100;');

  await page.locator('[data-table="public.customers"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy Column Names' }).click();
  await page.getByRole('status').filter({ hasText: 'Copied 2 column names' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'id, name');
  assert.deepEqual(errors, []);
  await page.close();
});

test('truncate and drop after confirmation; a second schema qualifies every name', async () => {
  const { page, errors } = await openShop();
  await page.locator('[data-table="public.order_items"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Truncate Table…' }).click();
  const confirm = page.getByRole('dialog');
  await confirm.getByText('Truncate “order_items”?').waitFor();
  assert.equal(await confirm.locator('pre').textContent(), 'TRUNCATE TABLE order_items;');
  await screenshot(page, 'sidebar-truncate-confirm');
  await confirm.getByRole('button', { name: 'Truncate', exact: true }).click();
  await page.getByRole('status').filter({ hasText: 'Truncated order_items' }).waitFor();
  assert.equal(await pg.sql('SELECT count(*) FROM order_items'), '0');

  // Declining changes nothing.
  await page.locator('[data-table="public.big_orders"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Drop View…' }).click();
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await pg.sql("SELECT count(*) FROM pg_views WHERE viewname = 'big_orders'"), '1');

  await page.locator('[data-table="public.big_orders"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Drop View…' }).click();
  await confirm.getByRole('button', { name: 'Drop View' }).click();
  await page.getByRole('status').filter({ hasText: 'Dropped big_orders' }).waitFor();
  await waitFor(async () => !(await rowNames(page)).includes('big_orders'));
  assert.equal(await pg.sql("SELECT count(*) FROM pg_views WHERE viewname = 'big_orders'"), '0');

  await pg.sql('CREATE SCHEMA audit; CREATE TABLE audit.events (id int PRIMARY KEY)');
  await page.getByRole('button', { name: 'Refresh (Ctrl+R)' }).click();
  await waitFor(async () => (await rowNames(page)).includes('audit.events'));
  assert.deepEqual(await rowNames(page), ['public.Audit Log', 'public.customers', 'public.order_items', 'public.orders', 'audit.events']);
  await page.locator('[data-table="audit.events"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy Name' }).click();
  await page.getByRole('status').filter({ hasText: 'Copied “audit.events”' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'audit.events');
  await screenshot(page, 'sidebar-two-schemas');
  assert.deepEqual(errors, []);
  await page.close();
});
