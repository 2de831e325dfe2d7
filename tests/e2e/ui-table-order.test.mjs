// The table tab as a user pages, filters and reads it, against the real program, a real
// PostgreSQL and a SQLite file made here: a sorted 10,000-row table with repeated values shows
// every row once over its pages; binary columns show hex in the grid, the inspector and
// copies; a long type is cut before the column's name; "contains…" on jsonb works; a failed
// page claims no rows and the SQL log keeps the statement that was sent.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, gridCell as cell, openPage, screenshot, waitFor, WORKSPACE_KEY } from './ui-helpers.mjs';

let pg;
let brume;
let browser;
const conns = {};

const SHOP = `
  create table scores (id int primary key, score int not null, label text);
  insert into scores select g, g % 10, 'row ' || g from generate_series(1, 10000) g;
  analyze scores;
  create table blobs (
    id int primary key,
    payload bytea,
    state character varying(40),
    created_at timestamp with time zone,
    doc jsonb,
    customer_reference character varying(64),
    updated_at timestamp without time zone,
    amount numeric(12,2),
    tags text[]
  );
  insert into blobs values
    (1, '\\x00', 'new', '2024-03-01 10:00:00+00', '{"tag": "xmas"}', 'CUST-0001-NORTH', '2024-03-01 10:00:00', 12.5, '{a,b}'),
    (2, '\\xdeadbeef', 'paid', '2024-03-02 11:30:00+00', '{"tag": "spring"}', 'CUST-0002-SOUTH', null, 99.99, '{}'),
    (3, 'hi'::bytea, 'paid', null, null, null, null, null, null);`;

before(async () => {
  pg = await startPostgres();
  await pg.sql('create database shop');
  await pg.sql(SHOP, 'shop');
  brume = await startBrume();
  browser = await launchChromium();
  await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(brume.url).origin });
  const { page } = await openPage(browser, brume);
  conns.pg = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'shop', db: 'shop', protection: 'open' })]);
  const file = path.join(brume.home, 'files.sqlite');
  const made = await run('sqlite3', [file, "create table files (id integer primary key, data blob, name text); insert into files (data, name) values (x'0102', 'two bytes'), (x'68656c6c6f', 'reads as text');"]);
  assert.equal(made.code, 0, made.stderr);
  conns.lite = await callBound(page, 'ConnectionService', 'SaveConnection', [
    { ...pg.connection({ name: 'files' }), kind: 'sqlite', host: '', port: 0, user: '', password: '', database: '', filePath: file, sslMode: '' },
  ]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

function tableStorage(conn, database, schema, table, extra = {}) {
  const key = `conn:${conn.id}`;
  const tab = { id: 't1', kind: 'table', sessionKey: key, database, schema, table, view: 'data' };
  const state = { workspace: key, activeTabId: 't1', sidebarOpen: true, tabs: [{ id: 'services', kind: 'services' }, tab], lastTab: {} };
  return { [WORKSPACE_KEY]: JSON.stringify(state), ...extra };
}

async function openTable(conn, database, schema, table, extra) {
  const opened = await openPage(browser, brume, { storage: tableStorage(conn, database, schema, table, extra) });
  await opened.page.bringToFront();
  await opened.page.getByRole('grid').waitFor();
  return opened;
}

const range = (page) => page.getByTestId('row-range').textContent();
const cellText = (page, r, c) => cell(page, r, c).textContent();
const waitText = (fn, want) => waitFor(async () => (await fn()) === want || null, 20_000).catch(async () => assert.equal(await fn(), want));
const readClipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

// Waits until the grid shows the rows of the latest page, order and filter asked for.
const settled = (page) => waitFor(async () => (await page.getByRole('grid').getAttribute('aria-busy')) === 'false');

// Copies every row of the shown page (Ctrl+A, Ctrl+C) once and reads the clipboard back when
// the copy has written it; a copy of the previous page's rows fails.
let lastCopy = null;
async function copyPage(page, rows) {
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await cell(page, 0, 0).click();
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Control+c');
  const text = await waitFor(async () => (await readClipboard(page)) || null, 20_000).catch(() => assert.fail('the page was not copied'));
  assert.notEqual(text, lastCopy, 'the copy held the previous page');
  lastCopy = text;
  const lines = text.split('\n');
  assert.equal(lines.length, rows);
  return lines.map((l) => l.split('\t'));
}

const count = (n) => n.toLocaleString('en-US');

// The width of an element's text and whether its box cuts it (by any fraction).
const fit = (locator) =>
  locator.evaluate((el) => {
    const text = document.createRange();
    text.selectNodeContents(el);
    const width = text.getBoundingClientRect().width;
    return { cut: width > el.getBoundingClientRect().width + 0.01, width, text: el.textContent };
  });

test('paging a sorted table with repeated values shows every row once', async () => {
  // Pages of 500: without a tie-breaker PostgreSQL orders equal scores differently from one
  // page to the next (a few thousand rows repeat or go missing).
  const size = 500;
  const { page, errors } = await openTable(conns.pg, 'shop', 'public', 'scores', { 'brume.pageSize': String(size) });
  await waitText(() => range(page), '1–500 of 10,000 rows');
  // Sorted by the score (ten values, a thousand rows each).
  await page.locator('[role="columnheader"][data-col="1"]').click();
  await waitFor(async () => (await page.locator('[role="columnheader"][data-col="1"]').getAttribute('aria-sort')) === 'ascending');
  await settled(page);
  const seen = new Set();
  let last = -1;
  for (let p = 0; p < 10000 / size; p++) {
    await waitText(() => range(page), `${count(p * size + 1)}–${count(p * size + size)} of 10,000 rows`);
    await settled(page);
    for (const [id, score] of await copyPage(page, size)) {
      assert.ok(Number(score) >= last, `score ${score} after ${last} on page ${p + 1}`);
      last = Number(score);
      seen.add(id);
    }
    if (p < 10000 / size - 1) await page.getByRole('button', { name: 'Next Page' }).click();
  }
  assert.equal(seen.size, 10000, 'a row was repeated or skipped');
  assert.equal(await page.getByTestId('order-note').count(), 0);
  await screenshot(page, 'table-order-last-page');
  assert.deepEqual(errors, []);
  await page.close();
});

test('binary and long-typed columns: hex everywhere, names kept whole', async () => {
  // The inspector at its narrowest leaves its cards too little room for a long name and type.
  const { page, errors } = await openTable(conns.pg, 'shop', 'public', 'blobs', { 'brume.inspectorWidth': '260' });
  await waitText(() => range(page), '1–3 of 3 rows');
  assert.equal(await cellText(page, 0, 1), '\\x00');
  assert.equal(await cellText(page, 1, 1), '\\xdeadbeef');
  assert.equal(await cellText(page, 2, 1), '\\x6869');

  // The inspector and a copy of the cell show the same hex.
  await cell(page, 2, 1).click();
  const inspector = page.getByRole('complementary', { name: 'Row Inspector' });
  await inspector.getByText('Row #3').waitFor();
  assert.equal(await inspector.getByLabel('payload').inputValue(), '\\x6869');
  await page.keyboard.press('Control+c');
  await waitFor(async () => (await readClipboard(page)) === '\\x6869');

  // A narrow column keeps its name and cuts its type. The header's bold text is the name, its
  // monospaced one the type; a text is cut when it is wider than its box, by any fraction.
  const header = page.locator('[role="columnheader"][data-col="2"]');
  const nameWidth = (await fit(header.locator('span.font-semibold'))).width;
  // Room for the name, the padding and a few pixels of type.
  const box = await header.boundingBox();
  await header.locator('[role="separator"]').hover();
  await page.mouse.down();
  await page.mouse.move(box.x + Math.ceil(nameWidth) + 40, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await waitFor(async () => (await header.boundingBox()).width < nameWidth + 48);
  const name = await fit(header.locator('span.font-semibold'));
  assert.deepEqual([name.cut, name.text], [false, 'state']);
  assert.equal((await fit(header.locator('span.font-mono'))).cut, true);
  // So does the inspector's card of a column with a long name and type.
  const card = page.locator('[data-field="customer_reference"]');
  assert.equal((await fit(card.locator('span.font-semibold').first())).cut, false, 'the inspector cut the column name');
  assert.equal((await fit(card.locator('span.font-mono').first())).cut, true, 'the inspector kept the whole type');
  await screenshot(page, 'table-binary-long-types');
  assert.deepEqual(errors, []);
  await page.close();
});

test('SQLite blobs show as hex, also when their bytes read as text', async () => {
  const { page, errors } = await openTable(conns.lite, 'main', 'main', 'files');
  await waitText(() => range(page), '1–2 of 2 rows');
  assert.equal(await cellText(page, 0, 1), '0x0102');
  assert.equal(await cellText(page, 1, 1), '0x68656c6c6f');
  await screenshot(page, 'table-sqlite-blobs');
  assert.deepEqual(errors, []);
  await page.close();
});

test('"contains…" on jsonb filters; a failed page claims no rows and is logged as sent', async () => {
  const { page, errors } = await openTable(conns.pg, 'shop', 'public', 'blobs');
  await waitText(() => range(page), '1–3 of 3 rows');
  await page.getByRole('button', { name: 'Visual Filter Builder' }).click();
  await page.getByLabel('Filter column').selectOption('doc');
  await page.getByLabel('Filter operator').selectOption('LIKE');
  await page.getByLabel('Filter value').fill('xmas');
  await page.getByRole('button', { name: 'Apply Filter' }).click();
  await waitText(() => range(page), '1–1 of 1 rows');
  assert.equal(await cellText(page, 0, 2), 'new');

  await callBound(page, 'ClientService', 'ClearSQLLogs', []);
  const where = page.getByLabel('WHERE condition');
  await where.fill('doc LIKE 1');
  await where.press('Enter');
  await page.getByRole('alert').waitFor();
  assert.match(await page.getByRole('alert').textContent(), /operator does not exist/);
  assert.equal(await page.getByTestId('row-range').count(), 0, 'the footer claims rows of a page that failed');
  await screenshot(page, 'table-failed-page');
  const log = await callBound(page, 'ClientService', 'ListSQLLogs', [20]);
  const failed = log.find((e) => e.error);
  assert.ok(failed, JSON.stringify(log));
  assert.match(failed.sql, /WHERE doc LIKE 1 ORDER BY "id" ASC LIMIT/);
  assert.deepEqual(errors, []);
  await page.close();
});
