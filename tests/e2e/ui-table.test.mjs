// The table data tab in headless Chromium against the real program, a real PostgreSQL and a
// SQLite file made here: a saved connection opens on a table, which is paged, sorted,
// filtered, edited (two cells and a new row) and committed; the row inspector follows the
// active row; a copied range reads back as TSV.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, editCell, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let pg;
let brume;
let browser;
const conns = {};

const noSsh = { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' };
function connection(fields) {
  return {
    id: '', name: '', kind: 'postgres', env: 'local', host: '', port: 0, user: '', password: '', database: '', filePath: '',
    sslMode: 'disable', tls: {}, ssh: noSsh, params: '', srv: false, protection: '', groupName: '', color: 'sky', icon: '',
    sortOrder: 0, createdAt: 0, updatedAt: 0, ...fields,
  };
}

const ORDERS = `
  create table customers (id serial primary key, name text not null);
  insert into customers (name) values ('Ann'), ('Bob'), ('Cyd');
  create table orders (
    id serial primary key,
    customer_id int references customers(id),
    status text not null default 'new',
    total numeric(10,2),
    note text
  );
  insert into orders (customer_id, status, total, note)
    select i % 3 + 1, case when i % 5 = 0 then 'failed' else 'paid' end, i * 1.5, 'n' || i
    from generate_series(1, 250) i;
  create table wide (id serial primary key, ${Array.from({ length: 40 }, (_, i) => `c${i} text`).join(', ')});
  insert into wide (${Array.from({ length: 40 }, (_, i) => `c${i}`).join(', ')})
    select ${Array.from({ length: 40 }, (_, i) => `'r' || i || 'c${i}'`).join(', ')} from generate_series(1, 60) i;`;

before(async () => {
  pg = await startPostgres();
  await pg.sql('create database shop');
  await pg.sql(ORDERS, 'shop');
  brume = await startBrume();
  browser = await launchChromium();
  const { page } = await openPage(browser, brume);
  const base = { host: '127.0.0.1', port: pg.port, user: pg.user, password: pg.password, database: 'shop' };
  conns.open = await callBound(page, 'ConnectionService', 'SaveConnection', [connection({ ...base, name: 'shop-open', protection: 'open' })]);
  const file = path.join(brume.home, 'notes.sqlite');
  const made = await run('sqlite3', [file, "create table notes (id integer primary key, body text, stars int); insert into notes (body, stars) values ('one', 1), ('two', 2), ('three', null);"]);
  assert.equal(made.code, 0, made.stderr);
  conns.lite = await callBound(page, 'ConnectionService', 'SaveConnection', [connection({ kind: 'sqlite', name: 'notes', filePath: file, sslMode: '' })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

const WORKSPACE = 'brume.workspaceState.v1';
function tableWorkspace(conn, database, schema, table) {
  const key = `conn:${conn.id}`;
  const tab = { id: 't1', kind: 'table', sessionKey: key, database, schema, table, view: 'data' };
  return JSON.stringify({ workspace: key, activeTabId: 't1', sidebarOpen: true, tabs: [{ id: 'services', kind: 'services' }, tab], lastTab: {} });
}

async function openTable(conn, database, schema, table, storage = {}) {
  const opened = await openPage(browser, brume, { storage: { [WORKSPACE]: tableWorkspace(conn, database, schema, table), ...storage } });
  await opened.page.bringToFront();
  await opened.page.getByRole('grid').waitFor();
  return opened;
}

const range = (page) => page.getByTestId('row-range').textContent();
const cell = (page, r, c) => page.locator(`[role="grid"] [data-r="${r}"][data-c="${c}"]`);
const cellText = (page, r, c) => cell(page, r, c).textContent();
const waitText = (fn, want) => waitFor(async () => (await fn()) === want || null, 30_000).catch(async () => assert.equal(await fn(), want));

test('pages, sorts, filters, edits and commits a PostgreSQL table', async () => {
  // As a new user: the saved connection's workspace, then the table picked in the sidebar.
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns.open.id}`) });
  await page.locator('[data-table="public.orders"]').click();
  await page.getByRole('grid').waitFor();
  await waitText(() => range(page), '1–200 of 250 rows');
  assert.equal(await page.getByTestId('page-number').textContent(), '1 / 2');
  await screenshot(page, 'table-tab-dark');

  await page.getByRole('button', { name: 'Next Page' }).click();
  await waitText(() => range(page), '201–250 of 250 rows');
  assert.equal(await page.getByTestId('page-number').textContent(), '2 / 2');
  assert.equal(await page.getByRole('button', { name: 'Next Page' }).isDisabled(), true);
  await page.getByRole('button', { name: 'Previous Page' }).click();
  await waitText(() => range(page), '1–200 of 250 rows');

  // Server sort: ascending, descending, none.
  const total = page.locator('[role="columnheader"][data-col="3"]');
  await total.click();
  await waitText(() => cellText(page, 0, 3), '1.50');
  await total.click();
  await waitText(() => cellText(page, 0, 3), '375.00');
  assert.equal(await total.getAttribute('aria-sort'), 'descending');
  await total.click();
  await waitText(() => cellText(page, 0, 0), '1');

  // WHERE filter, applied with Enter and cleared with Escape.
  const where = page.getByLabel('WHERE condition');
  await where.fill("status = 'failed'");
  await where.press('Enter');
  await waitText(() => range(page), '1–50 of 50 rows');
  assert.equal(await cellText(page, 0, 2), 'failed');
  await screenshot(page, 'table-tab-filtered');
  await where.press('Escape');
  await waitText(() => range(page), '1–200 of 250 rows');

  // Two edited cells and a new row, then commit.
  await editCell(page, 0, 4, 'edited one');
  await editCell(page, 1, 2, 'refunded');
  assert.match(await cell(page, 0, 4).getAttribute('class'), /brume-grid-pending/);
  await page.getByRole('button', { name: 'Add Row' }).click();
  await cell(page, 200, 2).waitFor();
  assert.equal(await cellText(page, 200, 0), 'DEFAULT');
  await editCell(page, 200, 1, '2');
  await editCell(page, 200, 2, 'new');
  await editCell(page, 200, 3, '9.99');
  await page.getByText('3 pending changes').waitFor();
  await screenshot(page, 'table-tab-pending');
  await page.getByRole('button', { name: /^Commit/ }).click();
  await page.getByText('Committed 3 changes').waitFor();
  assert.equal(await pg.sql("select note from orders where id = 1; select status from orders where id = 2; select count(*) from orders where status = 'new' and total = 9.99 and customer_id = 2", 'shop'), 'edited one\nrefunded\n1');
  await waitText(() => range(page), '1–200 of 251 rows');
  // The schema sidebar has a Refresh of its own, before the tab's.
  await page.getByRole('button', { name: 'Refresh (Ctrl+R)' }).last().click();
  // Updated rows move in PostgreSQL's unsorted order: sort by id to find them.
  await page.getByRole('grid').evaluate((el) => (el.scrollTop = 0));
  await page.locator('[role="columnheader"][data-col="0"]').click();
  await waitText(() => cellText(page, 0, 4), 'edited one');
  assert.equal(await cellText(page, 1, 2), 'refunded');

  // The inspector shows the active row.
  await cell(page, 2, 1).click();
  const inspector = page.getByRole('complementary', { name: 'Row Inspector' });
  await inspector.getByText('Row #3').waitFor();
  assert.equal(await inspector.getByLabel('note').inputValue(), 'n3');
  await page.keyboard.press('ArrowDown');
  await inspector.getByText('Row #4').waitFor();
  assert.equal(await inspector.getByLabel('note').inputValue(), 'n4');
  await screenshot(page, 'table-tab-inspector');

  // A copied range reads back as tab-separated lines.
  await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(brume.url).origin });
  await cell(page, 0, 0).click();
  await cell(page, 2, 0).click({ modifiers: ['Shift'] });
  await page.keyboard.press('Control+c');
  await page.getByText('Copied 3 rows (TSV)').waitFor();
  const expected = await pg.sql(
    "select string_agg(concat_ws(E'\\t', id, customer_id, status, total, note), E'\\n' order by id) from (select * from orders order by id limit 3) o",
    'shop',
  );
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);

  // A fling: while the rows move further than the overscan in a frame, those in view show
  // through one text per column; once it stops every row is written in full at its place.
  await page.getByRole('grid').evaluate((el) => {
    window.sawFast = false;
    new MutationObserver(() => (window.sawFast ||= !!el.querySelector('.brume-grid-fast'))).observe(el, { subtree: true, attributeFilter: ['class'] });
  });
  await cell(page, 1, 1).hover();
  for (let i = 0; i < 4; i++) await page.mouse.wheel(0, 1300);
  await waitText(() => cellText(page, 199, 0), '200');
  assert.equal(await page.evaluate(() => window.sawFast), true);
  assert.equal(await page.locator('.brume-grid-fast').count(), 0);
  assert.equal(await page.locator('[data-strip]:not(:empty)').count(), 0);
  await screenshot(page, 'table-tab-after-fling');
  assert.deepEqual(errors, []);
  await page.close();
});

// Only the columns in view are drawn, so a wide table is where pinned columns, the keyboard and
// the editor must still find every cell.
test('a wide table keeps pinned columns in place and reaches, edits and commits its far columns', async () => {
  const { page, errors } = await openTable(conns.open, 'shop', 'public', 'wide');
  await waitText(() => range(page), '1–60 of 60 rows');
  const grid = page.getByRole('grid');
  await cell(page, 0, 1).waitFor();
  assert.equal(await cell(page, 0, 40).count(), 0, 'a column far out of view is not drawn');

  // Pin c5 (column 6) from its header menu: it moves to the left of the scrolling columns.
  await page.locator('[role="columnheader"][data-col="6"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Pin Column to Left' }).click();
  const pinned = cell(page, 2, 6);
  await waitFor(async () => ((await pinned.boundingBox())?.x ?? 1e9) < ((await cell(page, 2, 0).boundingBox())?.x ?? 0));
  const place = async (loc) => Object.values(await loc.boundingBox()).map(Math.round);
  const before = await place(pinned);
  const numberBefore = await place(page.locator('[data-rownum="2"]'));

  // Scrolled to the far right, the pinned cell and its row number stay where they were and
  // the last columns are drawn.
  await grid.evaluate((el) => (el.scrollLeft = el.scrollWidth));
  await cell(page, 2, 40).waitFor();
  assert.deepEqual(await place(pinned), before);
  assert.deepEqual(await place(page.locator('[data-rownum="2"]')), numberBefore);
  assert.equal(await pinned.textContent(), 'r3c5');
  assert.equal(await cell(page, 2, 40).textContent(), 'r3c39');
  await screenshot(page, 'table-wide-pinned');

  // Back to the left, then the keyboard goes to the last column, which comes into view.
  await grid.evaluate((el) => (el.scrollLeft = 0));
  await cell(page, 3, 1).click();
  await waitFor(async () => (await cell(page, 2, 40).count()) === 0);
  await page.keyboard.press('Control+ArrowRight');
  await waitFor(async () => /brume-grid-active/.test((await cell(page, 3, 40).getAttribute('class')) ?? ''));
  assert.equal(await cell(page, 3, 40).textContent(), 'r4c39');

  // A far cell and a pinned cell edited, then committed.
  await editCell(page, 3, 40, 'far edit');
  await editCell(page, 4, 6, 'pinned edit');
  await page.getByText('2 pending changes').waitFor();
  await screenshot(page, 'table-wide-pending');
  await page.keyboard.press('Control+s');
  await page.getByText('Committed 2 changes').waitFor();
  assert.equal(await pg.sql('select c39 from wide where id = 4; select c5 from wide where id = 5', 'shop'), 'far edit\npinned edit');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the table tab in the light theme', async () => {
  const { page, errors } = await openTable(conns.open, 'shop', 'public', 'orders', { 'brume.theme.v1': 'light' });
  await waitText(() => range(page), '1–200 of 251 rows');
  await cell(page, 1, 2).click();
  await cell(page, 4, 2).click({ modifiers: ['Shift'] });
  await page.getByText('4 selected').or(page.getByTitle('Click to copy selection stats')).first().waitFor();
  // The page, the grid and its text take the light colours.
  const colours = await page.evaluate(() => {
    const style = (el) => getComputedStyle(el);
    const grid = document.querySelector('[role="grid"]');
    return {
      theme: document.documentElement.dataset.theme,
      light: document.documentElement.classList.contains('light'),
      page: style(document.body).backgroundColor,
      grid: style(grid).backgroundColor,
      text: style(grid).color,
    };
  });
  assert.deepEqual(colours, {
    theme: 'light',
    light: true,
    page: 'rgb(255, 255, 255)',
    grid: 'rgb(255, 255, 255)',
    text: 'rgb(21, 24, 33)',
  });
  await screenshot(page, 'table-tab-light');
  assert.deepEqual(errors, []);
  await page.close();
});

test('edits, deletes and commits a SQLite table', async () => {
  const { page, errors } = await openTable(conns.lite, 'main', 'main', 'notes');
  await waitText(() => range(page), '1–3 of 3 rows');
  assert.equal(await cell(page, 2, 2).locator('text=NULL').count(), 1);
  await editCell(page, 2, 2, '5');
  await cell(page, 0, 1).click();
  await page.keyboard.press('Delete');
  await page.getByText('2 pending changes').waitFor();
  await page.keyboard.press('Control+s');
  await page.getByText('Committed 2 changes').waitFor();
  await waitText(() => range(page), '1–2 of 2 rows');
  const left = await run('sqlite3', [path.join(brume.home, 'notes.sqlite'), 'select id, body, stars from notes order by id']);
  assert.equal(left.stdout.trim(), '2|two|2\n3|three|5');
  assert.deepEqual(errors, []);
  await page.close();
});
