// Find in Database and the ER diagram in headless Chromium against the real program and a
// real PostgreSQL database of 40 tables, as a new user meets them: search a value and jump
// to its row; open the diagram, find a table, show only related tables, drag, pan and
// open tables from their cards.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, nextFrames, openPage, paletteCommand, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let brume;
let browser;
let pg;
let conn;

const DB = 'erd_shop';

// Eleven related tables (ten foreign keys, one of them a self-reference) and 29 loose ones.
function schemaSql() {
  const sql = [
    `CREATE TABLE customers (id serial PRIMARY KEY, name text NOT NULL, email text, city text);
     CREATE TABLE categories (id serial PRIMARY KEY, title text);
     CREATE TABLE suppliers (id serial PRIMARY KEY, company text, country text);
     CREATE TABLE products (id serial PRIMARY KEY, category_id int REFERENCES categories, sku text, price numeric(10,2));
     CREATE TABLE orders (id serial PRIMARY KEY, customer_id int REFERENCES customers, placed_at timestamptz DEFAULT now(), note text);
     CREATE TABLE order_items (id serial PRIMARY KEY, order_id int REFERENCES orders, product_id int REFERENCES products, qty int);
     CREATE TABLE product_suppliers (product_id int REFERENCES products, supplier_id int REFERENCES suppliers, PRIMARY KEY (product_id, supplier_id));
     CREATE TABLE employees (id serial PRIMARY KEY, manager_id int REFERENCES employees, full_name text);
     CREATE TABLE invoices (id serial PRIMARY KEY, order_id int REFERENCES orders, total numeric(12,2));
     CREATE TABLE payments (id serial PRIMARY KEY, invoice_id int REFERENCES invoices, method text);
     CREATE TABLE shipments (id serial PRIMARY KEY, order_id int REFERENCES orders, carrier text, tracking text);
     INSERT INTO customers (name, email, city) VALUES ('Ada Lovelace', 'ada@example.com', 'London'), ('Grace Hopper', 'grace@example.com', 'Arlington');
     INSERT INTO orders (customer_id, note) VALUES (2, 'gift for lovelace fans'), (1, 'standard');
     INSERT INTO shipments (order_id, carrier, tracking) VALUES (1, 'Royal Mail', 'RM-LOVELACE-01');`,
  ];
  for (let i = 1; i <= 29; i++) {
    const n = String(i).padStart(2, '0');
    const extra = i === 1 ? Array.from({ length: 17 }, (_, c) => `, f${c + 4} text`).join('') : '';
    sql.push(`CREATE TABLE audit_${n} (id bigserial PRIMARY KEY, actor text, happened_at timestamptz${extra});`);
  }
  return sql.join('\n');
}

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  await pg.sql(`DROP DATABASE IF EXISTS ${DB}`);
  await pg.sql(`CREATE DATABASE ${DB}`);
  await pg.sql(schemaSql(), DB);
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'shop', db: DB })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

async function connected() {
  const opened = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await opened.page.locator('[data-table="public.customers"]').waitFor();
  return opened;
}

test('Find in Database finds a value in every table and jumps to its row', async () => {
  const { page, errors } = await connected();
  await page.getByRole('button', { name: /^Find in Database/ }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /shop · erd_shop — search values across all tables\./);
  assert.match(await dialog.locator('[data-find-status]').textContent(), /Press Enter to search across every table\./);
  await screenshot(page, 'find-in-db-start');

  // The field has the focus: typing goes straight into it.
  const field = dialog.getByRole('textbox', { name: 'Search text' });
  await page.keyboard.type('LOVELACE');
  assert.equal(await field.inputValue(), 'LOVELACE');
  await field.press('Enter');
  const options = dialog.getByRole('option');
  await waitFor(async () => (await options.count()) === 3);
  assert.equal(await dialog.locator('[data-find-status]').textContent(), '3 matches across 40 tables · ↑↓ navigate · ↩ jump');
  const groups = await dialog.getByRole('group').evaluateAll((gs) => gs.map((g) => g.getAttribute('aria-label')));
  assert.deepEqual(groups.sort(), ['public.customers', 'public.orders', 'public.shipments']);
  assert.equal(await options.first().getAttribute('aria-selected'), 'true');
  assert.equal(await dialog.locator('mark').first().textContent(), 'Lovelace');
  await screenshot(page, 'find-in-db-results');

  // Arrow keys move through the hits; Enter on the unchanged text jumps to the selected one.
  await field.press('ArrowDown');
  await field.press('ArrowUp');
  const first = await options.first().textContent();
  assert.match(first, /Ada Lovelace/);
  await field.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  const where = page.getByRole('textbox', { name: 'WHERE condition' });
  await where.waitFor();
  assert.equal(await where.inputValue(), `"id" = '1'`);
  await waitFor(async () => (await page.locator('[role="grid"] [data-r="0"]').count()) > 0 && (await page.locator('[role="grid"] [data-r="1"]').count()) === 0);
  assert.equal(await page.locator('[role="grid"] [data-r="0"][data-c="1"]').textContent(), 'Ada Lovelace');
  await screenshot(page, 'find-in-db-opened-row');

  // Nothing found: the list says so.
  await page.getByRole('button', { name: /^Find in Database/ }).click();
  await dialog.waitFor();
  await dialog.getByRole('textbox', { name: 'Search text' }).fill('no-such-value-anywhere');
  await dialog.getByRole('button', { name: 'Search' }).click();
  await dialog.getByText('No matches for “no-such-value-anywhere”').waitFor();
  assert.match(await dialog.textContent(), /Scanned 40 tables\./);

  // Stop ends the search in the server too: a search held up by a locked table is cancelled.
  const locker = pg.sql('BEGIN; LOCK TABLE audit_05 IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60);', DB).catch(() => 'ended');
  const waiting = async () => Number(await pg.sql(`SELECT count(*) FROM pg_stat_activity WHERE datname = '${DB}' AND wait_event_type = 'Lock'`));
  await waitFor(async () => (await pg.sql(`SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%LOCK TABLE audit_05%' AND state = 'active' AND pid <> pg_backend_pid()`)) === '1');
  await dialog.getByRole('textbox', { name: 'Search text' }).fill('Grace');
  await dialog.getByRole('button', { name: 'Search' }).click();
  await waitFor(async () => (await waiting()) === 1);
  assert.equal(await dialog.locator('[data-find-status]').textContent(), 'Scanning tables…');
  await screenshot(page, 'find-in-db-searching');
  await dialog.getByRole('button', { name: 'Stop' }).click();
  await waitFor(async () => (await waiting()) === 0);
  assert.equal(await dialog.locator('[data-find-status]').textContent(), 'Search stopped.');
  await pg.sql(`SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%LOCK TABLE audit_05%' AND pid <> pg_backend_pid()`);
  await locker;
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

const cards = (page) => page.locator('[data-er-card]');
const card = (page, name) => page.locator(`[data-er-card="public.${name}"]`);
const layerTransform = (page) => page.locator('[data-er-layer]').evaluate((el) => el.style.transform);

test('the ER diagram of 40 tables: find, related only, drag, pan and open', async () => {
  const { page, errors } = await connected();
  await paletteCommand(page, 'Show ER / Schema Diagram');
  await waitFor(async () => (await cards(page).count()) === 40);
  assert.equal(await page.locator('[data-er-counts]').textContent(), '40 tables · 10 relations');
  // Layers: customers, orders and order_items in successive columns.
  const x = async (name) => (await card(page, name).evaluate((el) => el.style.left));
  assert.deepEqual([await x('customers'), await x('orders'), await x('order_items')], ['40px', '374px', '708px']);
  assert.match(await card(page, 'audit_01').textContent(), /\+6 more columns…/);
  await nextFrames(page); // the fit happens on the next frame
  await screenshot(page, 'er-diagram-40-tables');

  // Find: the card is ringed and brought to the middle at 90 %.
  const find = page.getByRole('textbox', { name: 'Find table' });
  await find.fill('payment');
  await find.press('Enter');
  assert.equal(await card(page, 'payments').getAttribute('data-found'), 'true');
  assert.equal(await page.locator('[data-found]').count(), 1);
  assert.equal(await page.locator('[data-er-zoom]').textContent(), '90%');
  const box = await card(page, 'payments').boundingBox();
  const canvas = await page.locator('[data-er-canvas]').boundingBox();
  assert.ok(Math.abs(box.x + box.width / 2 - (canvas.x + canvas.width / 2)) < 2, 'centred across');
  await screenshot(page, 'er-diagram-find');
  await find.press('Escape');
  assert.equal(await find.inputValue(), '');

  // Related only: the eleven tables with foreign keys, the self-referencing one included.
  await page.getByRole('button', { name: 'Relations only' }).click();
  await waitFor(async () => (await cards(page).count()) === 11);
  assert.equal(await page.locator('[data-er-counts]').textContent(), '11 tables · 10 relations');
  assert.equal(await card(page, 'employees').count(), 1);
  assert.equal(await card(page, 'audit_02').count(), 0);
  await nextFrames(page); // laid out and fitted before the pointer goes over a card

  // Hovering a card highlights its relations and fades the rest.
  await card(page, 'orders').hover();
  await waitFor(async () => (await card(page, 'categories').evaluate((el) => el.style.opacity)) === '0.45');
  assert.equal(await card(page, 'customers').evaluate((el) => el.style.opacity), '1');
  await screenshot(page, 'er-diagram-related-only');

  // Ctrl with the wheel zooms about the pointer.
  const canvasBox = await page.locator('[data-er-canvas]').boundingBox();
  await page.mouse.move(canvasBox.x + 300, canvasBox.y + 200);
  const zoomBefore = await page.locator('[data-er-zoom]').textContent();
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await waitFor(async () => (await page.locator('[data-er-zoom]').textContent()) !== zoomBefore);
  const zoomAfter = parseInt(await page.locator('[data-er-zoom]').textContent(), 10);
  assert.ok(Math.abs(zoomAfter - parseInt(zoomBefore, 10) * 1.1) <= 1, `${zoomBefore} → ${zoomAfter}%`);

  // Dragging a card moves it by the pointer's movement at the current zoom.
  const zoom = parseInt(await page.locator('[data-er-zoom]').textContent(), 10) / 100;
  const before = await card(page, 'suppliers').evaluate((el) => [parseInt(el.style.left, 10), parseInt(el.style.top, 10)]);
  const header = await card(page, 'suppliers').locator('span').first().boundingBox();
  await page.mouse.move(header.x + 5, header.y + 5);
  await page.mouse.down();
  await page.mouse.move(header.x + 65, header.y + 35, { steps: 4 });
  await page.mouse.up();
  const moved = await card(page, 'suppliers').evaluate((el) => [parseInt(el.style.left, 10), parseInt(el.style.top, 10)]);
  assert.ok(Math.abs(moved[0] - before[0] - 60 / zoom) <= 2 && Math.abs(moved[1] - before[1] - 30 / zoom) <= 2, `${before} → ${moved}`);

  // Dragging the empty canvas pans.
  const t0 = await layerTransform(page);
  await page.mouse.move(canvas.x + 8, canvas.y + 8);
  await page.mouse.down();
  await page.mouse.move(canvas.x + 108, canvas.y + 58, { steps: 4 });
  await page.mouse.up();
  assert.notEqual(await layerTransform(page), t0);

  // Opening by double-clicking a card, then, back in the diagram, from a card's button.
  await card(page, 'customers').locator('.font-mono').first().dblclick();
  await page.getByRole('textbox', { name: 'WHERE condition' }).waitFor();
  await waitFor(async () => /Grace Hopper/.test(await page.getByRole('grid').textContent()));
  await paletteCommand(page, 'Show ER / Schema Diagram');
  await card(page, 'orders').getByRole('button', { name: 'Open orders' }).click();
  await page.getByRole('textbox', { name: 'WHERE condition' }).waitFor();
  await waitFor(async () => /gift for lovelace fans/.test(await page.getByRole('grid').textContent()));
  await screenshot(page, 'er-diagram-opened-table');
  assert.deepEqual(errors, []);
});
