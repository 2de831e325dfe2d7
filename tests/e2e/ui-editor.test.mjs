// The SQL editor, plans, history, console, structure view, New Table and the Changes tab in
// headless Chromium against the real program and a real PostgreSQL and MariaDB, used as a
// new user would: typing, clicking and reading what the screen shows.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { startServers } from './servers.mjs';
import { callBound, openPage, screenshot, waitFor } from './ui-helpers.mjs';

let pg;
let servers;
let brume;
let browser;
const conns = {};

const SHOP = `
  create table customers (id serial primary key, name text not null, region text not null);
  insert into customers (name, region) select 'c' || i, case when i % 10 = 0 then 'north' else 'south' end from generate_series(1, 2000) i;
  create table orders (id serial primary key, customer_id int references customers(id), status text not null, total numeric(10,2));
  create index orders_customer on orders (customer_id);
  insert into orders (customer_id, status, total)
    select i % 2000 + 1, case when i % 100 = 0 then 'open' else 'done' end, i % 500 from generate_series(1, 50000) i;
  analyze;`;

before(async () => {
  const ITEMS = [
    'create database shop',
    'create table shop.items (id int primary key auto_increment, name varchar(40), qty int)',
    "insert into shop.items (name, qty) select concat('item', seq), seq % 7 from shop.seq_1_to_3000",
    'analyze table shop.items',
  ];
  // One after the other, so that after() stops whichever started.
  pg = await startPostgres();
  servers = await startServers(['mariadb'], { mariadbSql: ITEMS });
  await pg.sql('create database shop');
  await pg.sql(SHOP, 'shop');
  brume = await startBrume();
  browser = await launchChromium();
  const { page } = await openPage(browser, brume);
  conns.pg = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'shop-pg', db: 'shop', protection: 'open' })]);
  const maria = servers.mariadb;
  const mariaConn = { ...pg.connection({ name: 'shop-maria', db: 'shop', protection: 'open', color: 'teal' }), kind: 'mariadb' };
  Object.assign(mariaConn, { host: maria.host, port: maria.port, user: maria.user, password: maria.password });
  conns.maria = await callBound(page, 'ConnectionService', 'SaveConnection', [mariaConn]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await Promise.all([pg?.stop(), servers?.stop()]);
});

const WORKSPACE = 'brume.workspaceState.v1';
function queryWorkspace(conn, database, sql = '') {
  const key = `conn:${conn.id}`;
  const tab = { id: 'q1', kind: 'query', sessionKey: key, database, title: 'Query 1', sql };
  return JSON.stringify({ workspace: key, activeTabId: 'q1', sidebarOpen: true, tabs: [{ id: 'services', kind: 'services' }, tab], lastTab: {} });
}

async function openEditor(conn, database, sql = '', storage = {}) {
  const opened = await openPage(browser, brume, { storage: { [WORKSPACE]: queryWorkspace(conn, database, sql), ...storage } });
  await opened.page.locator('[data-tab-pane="q1"] .cm-content').waitFor();
  return opened;
}

const editorOf = (page, tabId = 'q1') => page.locator(`[data-tab-pane="${tabId}"] .cm-content`);
async function typeSql(page, text, tabId) {
  const ed = editorOf(page, tabId);
  await ed.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}
const resultsBar = (page) => page.locator('[data-tab-pane]:not([hidden]) [data-results-bar]');
const waitText = (fn, want, ms = 30_000) =>
  waitFor(async () => {
    const t = await fn();
    return (want instanceof RegExp ? want.test(t) : t === want) || null;
  }, ms).catch(async () => assert.match(await fn(), want instanceof RegExp ? want : new RegExp(`^${want}$`)));
const errorToasts = (page) => page.locator('[role="status"], [data-toast]').filter({ hasText: /failed|error|could not/i });

test('a query with a named parameter asks for it and shows the rows', async () => {
  const { page, errors } = await openEditor(conns.pg, 'shop');
  await typeSql(page, 'select id, name, region from customers\nwhere region = :region and id <= :last\norder by id');
  await page.keyboard.press('Control+Enter');
  const dialog = page.getByRole('dialog', { name: 'Query parameters' });
  await dialog.waitFor();
  await dialog.getByLabel(':region').fill('north');
  await dialog.getByLabel(':last').fill('100');
  await screenshot(page, 'editor-parameters');
  await dialog.getByLabel(':last').press('Enter');
  await waitText(() => resultsBar(page).textContent(), /^10 rows · /);
  assert.equal(await page.locator('[role="grid"] [data-r="0"][data-c="1"]').textContent(), 'c10');
  await screenshot(page, 'editor-parameter-rows');

  // The values are remembered for the next run.
  await page.keyboard.press('Control+Enter');
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel(':region').inputValue(), 'north');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual(errors, []);
  await page.close();
});

test('a result names its column types as the table does', async () => {
  const { page } = await openEditor(conns.pg, 'shop');
  await typeSql(page, 'select o.id, array[c.name] as names, o.total, now() as at from orders o join customers c on c.id = o.customer_id limit 1');
  await page.keyboard.press('Control+Enter');
  await waitText(() => resultsBar(page).textContent(), /^1 row · /);
  const headers = await page.locator('[data-tab-pane]:not([hidden]) [role="columnheader"]').allTextContents();
  // A header holds the column's name, then its type.
  assert.deepEqual(headers, ['idinteger', 'namestext[]', 'totalnumeric(10,2)', 'attimestamptz']);
  await screenshot(page, 'editor-result-types');
  await page.close();
});

test('three statements give three results to switch between', async () => {
  const { page } = await openEditor(conns.pg, 'shop', '', { 'brume.theme.v1': 'light' });
  await typeSql(page, "create temp table scratch (n int);\nselect id, status from orders where status = 'open' order by id limit 5;\nupdate customers set region = region where id = 1;");
  await page.keyboard.press('Control+Shift+Enter');
  await waitText(() => resultsBar(page).textContent(), /5 rows · .* · 3 statements/);
  const buttons = page.locator('[data-tab-pane]:not([hidden]) [data-result-button]');
  assert.deepEqual(await buttons.allTextContents(), ['1·CREATE', '2·SELECT', '3·UPDATE']);
  assert.equal(await buttons.nth(1).getAttribute('aria-pressed'), 'true');
  await screenshot(page, 'editor-three-results-light');
  await buttons.nth(2).click();
  await waitText(() => page.locator('[data-tab-pane]:not([hidden])').getByText(/UPDATE · 1 row affected/).textContent(), 'UPDATE · 1 row affected');
  await buttons.nth(1).click();
  await page.locator('[role="grid"]').waitFor();
  await page.close();
});

test('a failed statement reads as a failure, its result is shown and its error is marked in the editor', async () => {
  const { page, errors } = await openEditor(conns.pg, 'shop');
  await typeSql(page, 'select 1 as one;\nselect nope from customers;');
  await page.keyboard.press('Control+Shift+Enter');
  await waitText(() => resultsBar(page).textContent(), /^Failed · .* · 2 statements/);
  const buttons = page.locator('[data-tab-pane]:not([hidden]) [data-result-button]');
  assert.deepEqual(await buttons.allTextContents(), ['1·SELECT', '2·SELECT']);
  assert.equal(await buttons.nth(1).getAttribute('aria-pressed'), 'true');
  // The server counts the position from the statement's start; the mark sits on line 2.
  const mark = page.locator('[data-tab-pane="q1"] [data-error-mark]');
  await mark.waitFor();
  assert.equal(await mark.textContent(), 'nope');
  assert.match(await page.locator('[data-run-error="error"]').textContent(), /column "nope" does not exist[\s\S]*Line 2, column 8 \(marked in the editor\)/);
  await screenshot(page, 'editor-failed-statement');
  // An edit takes the mark away.
  await page.keyboard.type(' ');
  await waitFor(async () => (await mark.count()) === 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('cancelling a long query leaves the tab ready at once without an error', async () => {
  const { page, errors } = await openEditor(conns.pg, 'shop');
  await typeSql(page, 'select pg_sleep(30)');
  await page.keyboard.press('Control+Enter');
  const cancel = page.getByRole('button', { name: /^Cancel/ });
  await cancel.waitFor();
  // Cancelled while the server runs it.
  const running = "select count(*) from pg_stat_activity where query = 'select pg_sleep(30)' and state = 'active'";
  await waitFor(async () => (await pg.sql(running)) === '1');
  // Ready again long before the server's 30 s sleep would end, however busy the machine.
  const began = Date.now();
  await cancel.click();
  await page.getByRole('button', { name: /^Run\b/ }).first().waitFor({ timeout: 15_000 });
  assert.ok(Date.now() - began < 15_000, `ready again after ${Date.now() - began} ms`);
  await waitText(() => resultsBar(page).textContent(), /Cancelled/);
  assert.equal(await page.locator('[data-run-error="error"]').count(), 0);
  assert.equal(await errorToasts(page).count(), 0);
  await screenshot(page, 'editor-cancelled');
  // The session is usable straight away.
  await typeSql(page, 'select 42 as answer');
  await page.keyboard.press('Control+Enter');
  await waitText(() => resultsBar(page).textContent(), /^1 row · /);
  assert.deepEqual(errors, []);
  await page.close();
});

test('EXPLAIN ANALYZE shows the plan with a flagged node, on PostgreSQL and MariaDB', async () => {
  const { page } = await openEditor(conns.pg, 'shop');
  await typeSql(page, "select c.region, count(*) from orders o join customers c on c.id = o.customer_id where o.status = 'open' group by c.region");
  await page.getByRole('button', { name: 'Explain', exact: true }).click({ modifiers: ['Shift'] });
  const plan = page.locator('[data-tab-pane]:not([hidden]) [data-plan-view]');
  await plan.waitFor();
  await waitText(() => plan.locator('div').first().textContent(), /Execution .*Planning/);
  assert.ok((await plan.locator('[data-insight="hot"]').count()) === 1, 'the slowest step is named');
  assert.ok((await plan.locator('[data-insight="filter"]').count()) >= 1, 'the wasteful filter is named');
  await plan.locator('[data-insight="filter"]').first().click();
  const chosen = plan.locator('[data-plan-node][aria-selected="true"]');
  assert.match(await chosen.textContent(), /Seq Scan.*orders/);
  await screenshot(page, 'editor-plan-postgres');

  // A write is explained but not measured.
  await typeSql(page, "update orders set status = 'x' where id = 1");
  await page.getByRole('button', { name: 'Explain', exact: true }).click({ modifiers: ['Shift'] });
  await waitText(() => plan.textContent(), /Not measured: ANALYZE would run this write\./);
  assert.equal(await pg.sql('select status from orders where id = 1', 'shop'), 'done');
  await page.close();

  const m = await openEditor(conns.maria, 'shop');
  await typeSql(m.page, 'select * from items where qty = 3');
  await m.page.getByRole('button', { name: 'Explain', exact: true }).click({ modifiers: ['Shift'] });
  const mplan = m.page.locator('[data-tab-pane]:not([hidden]) [data-plan-view]');
  await mplan.waitFor();
  assert.ok((await mplan.locator('[data-flag="scan"]').count()) >= 1);
  assert.match(await mplan.textContent(), /Full scan/);
  await screenshot(m.page, 'editor-plan-mariadb');
  await m.page.close();
});

test('the history panel finds a query by a word and opens it in a new tab', async () => {
  const { page } = await openEditor(conns.pg, 'shop');
  await typeSql(page, "select count(*) as zebra_count from customers where region = 'north'");
  await page.keyboard.press('Control+Enter');
  await waitText(() => resultsBar(page).textContent(), /^1 row/);
  // In the editor the entry is inserted at the end of the text.
  await page.getByRole('button', { name: /^Query History/ }).click();
  const panel = page.getByRole('complementary', { name: 'Query History' });
  const search = panel.getByPlaceholder('Search SQL, connection, database…');
  await search.fill('zebra');
  await waitFor(async () => (await panel.getByRole('option').count()) === 1 || null);
  await screenshot(page, 'history-panel');
  await panel.getByRole('option').first().click();
  await waitFor(async () => /zebra_count[\s\S]*zebra_count/.test(await editorOf(page).textContent()) || null);

  // From a table tab it opens in a new query tab of its session.
  await page.getByRole('listbox', { name: 'Tables' }).getByText('customers', { exact: true }).click();
  await page.getByRole('grid').waitFor();
  const tabsBefore = await page.locator('[data-tab-pane]').count();
  await search.fill('');
  await search.fill('zebra_count');
  await waitFor(async () => (await panel.getByRole('option').count()) === 1 || null);
  await search.press('ArrowDown');
  await search.press('Enter');
  await waitFor(async () => (await page.locator('[data-tab-pane]').count()) === tabsBefore + 1 || null);
  const shown = page.locator('[data-tab-pane]:not([hidden]) .cm-content');
  await waitText(() => shown.textContent(), /zebra_count/);
  await screenshot(page, 'history-opened-tab');
  await page.close();
});

test('the console streams statements live and filters them', async () => {
  const { page } = await openEditor(conns.pg, 'shop');
  await page.getByRole('button', { name: /SQL Console/ }).first().click();
  const consolePanel = page.getByRole('region', { name: 'SQL Console' });
  await consolePanel.waitFor();
  await typeSql(page, 'select 7 as live_marker');
  await page.keyboard.press('Control+Enter');
  await waitFor(async () => (await consolePanel.getByText('select 7 as live_marker').count()) > 0 || null);
  await consolePanel.getByPlaceholder('Filter SQL…').fill('live_marker');
  await waitFor(async () => (await consolePanel.locator('[data-log-id]').count()) === 1 || null);
  await consolePanel.getByRole('button', { name: 'Query', exact: true }).click();
  assert.equal(await consolePanel.locator('[data-log-id]').count(), 1);
  await consolePanel.getByRole('button', { name: 'Browse', exact: true }).click();
  await waitText(() => consolePanel.textContent(), /No entries match the current filter\./);
  await consolePanel.getByRole('button', { name: 'All', exact: true }).click();
  await consolePanel.getByPlaceholder('Filter SQL…').fill('');
  await screenshot(page, 'console-panel');
  await page.close();
});

function tableWorkspace(conn, database, schema, table, view = 'data') {
  const key = `conn:${conn.id}`;
  const tab = { id: 't1', kind: 'table', sessionKey: key, database, schema, table, view };
  return JSON.stringify({ workspace: key, activeTabId: 't1', sidebarOpen: true, tabs: [{ id: 'services', kind: 'services' }, tab], lastTab: {} });
}

test('the structure view shows the indexes and the DDL', async () => {
  const { page } = await openPage(browser, brume, { storage: { [WORKSPACE]: tableWorkspace(conns.pg, 'shop', 'public', 'orders', 'structure') } });
  const view = page.locator('[data-structure-view]');
  await view.waitFor();
  await view.getByRole('tab', { name: /^Indexes 2$/ }).click();
  await view.locator('[data-index-row="orders_customer"]').waitFor();
  assert.match(await view.locator('[data-index-row="orders_pkey"]').textContent(), /PRIMARY/);
  await screenshot(page, 'structure-indexes');
  await view.getByRole('tab', { name: 'DDL' }).click();
  await waitText(() => view.locator('[data-ddl]').textContent(), /CREATE TABLE/);
  await screenshot(page, 'structure-ddl');
  await page.close();
});

test('New Table creates a table that appears in the sidebar', async () => {
  const { page } = await openEditor(conns.pg, 'shop');
  await page.getByRole('button', { name: 'New Table…' }).click();
  const dialog = page.getByRole('dialog', { name: 'New Table' });
  await dialog.waitFor();
  await dialog.getByLabel('Table name').fill('invoices');
  await dialog.getByRole('button', { name: 'Add Column' }).click();
  const names = dialog.getByLabel('Column name');
  await names.nth(2).fill('amount');
  await dialog.getByLabel('Column type').nth(2).fill('numeric(12,2)');
  await waitText(() => dialog.textContent(), /"amount" numeric\(12,2\)/);
  await screenshot(page, 'new-table-dialog');
  await dialog.getByRole('button', { name: /Create Table/ }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await pg.sql("select count(*) from information_schema.columns where table_name = 'invoices'", 'shop'), '3');
  await page.getByRole('listbox', { name: 'Tables' }).getByText('invoices', { exact: true }).waitFor();
  // The new table opens in a tab of its own.
  await page.getByRole('grid').waitFor();
  await screenshot(page, 'new-table-created');
  await page.close();
});

test('an UPDATE on an open connection is listed in Changes and reverting it restores the old values', async () => {
  const { page } = await openEditor(conns.pg, 'shop');
  await typeSql(page, "update customers set name = 'Renamed' where id in (1, 2)");
  await page.keyboard.press('Control+Enter');
  await waitText(() => resultsBar(page).textContent(), /^2 affected/);
  assert.equal(await pg.sql('select name from customers where id = 1', 'shop'), 'Renamed');

  await page.getByRole('button', { name: 'Database Tools' }).click();
  await page.getByRole('menuitem', { name: 'Changes' }).click();
  const entry = page.locator('[data-change-id]').first();
  await entry.waitFor();
  assert.match(await entry.textContent(), /UPDATE/i);
  await page.locator('[data-change-detail]').waitFor();
  await screenshot(page, 'changes-tab');
  await entry.getByRole('button', { name: 'Revert' }).click();
  const review = page.getByRole('dialog');
  await review.waitFor();
  await screenshot(page, 'changes-revert-review');
  await review.getByRole('button', { name: /Apply|Revert/ }).last().click();
  await waitFor(async () => (await pg.sql('select name from customers where id = 1', 'shop')) === 'c1' || null);
  const selectedRow = page.locator('[data-change-id][aria-selected="true"]');
  await waitText(() => selectedRow.textContent(), /Revert of “UPDATE/);
  await waitText(() => page.locator('[data-change-id]').nth(1).textContent(), /reverted/);
  await screenshot(page, 'changes-after-revert');

  // The table tab shows the old values again.
  await page.close();
  const t = await openPage(browser, brume, { storage: { [WORKSPACE]: tableWorkspace(conns.pg, 'shop', 'public', 'customers') } });
  await t.page.getByRole('grid').waitFor();
  const where = t.page.getByLabel('WHERE condition');
  await where.fill('id in (1, 2)');
  await where.press('Enter');
  await waitText(() => t.page.getByTestId('row-range').textContent(), /of 2 rows/);
  const names = await Promise.all([0, 1].map((r) => t.page.locator(`[role="grid"] [data-r="${r}"][data-c="1"]`).textContent()));
  assert.deepEqual(names.sort(), ['c1', 'c2']);
  await screenshot(t.page, 'changes-reverted-table');
  await t.page.close();
});
