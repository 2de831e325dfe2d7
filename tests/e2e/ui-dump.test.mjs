// The backup and restore dialog in headless Chromium against the real program and a real
// PostgreSQL: two tables chosen in the sidebar are dumped to a file, and the file is restored
// into a new, empty database of the same session.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, openPage, screenshot, workspaceStorage } from './ui-helpers.mjs';

let brume;
let browser;
let pg;
let conn;
let guarded;

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  await pg.sql(`
    CREATE TABLE customers (id serial PRIMARY KEY, name text NOT NULL, photo bytea);
    CREATE TABLE orders (id int PRIMARY KEY, customer_id int REFERENCES customers, total numeric(10,2));
    CREATE TABLE audit (id int, note text);
    INSERT INTO customers (name, photo) SELECT 'customer ' || g, '\\x00ff'::bytea FROM generate_series(1, 1200) g;
    INSERT INTO orders SELECT g, 1 + g % 1200, g * 1.5 FROM generate_series(1, 3000) g;
    INSERT INTO audit VALUES (1, 'not in the dump');
    CREATE TABLE members (id serial PRIMARY KEY, email varchar(60) UNIQUE NOT NULL, full_name text, phone varchar(20));
    INSERT INTO members (email, full_name, phone)
      SELECT 'planted' || g || '@realmail.org', 'Planted Person ' || g, '+44 7700 9' || lpad(g::text, 5, '0') FROM generate_series(1, 50) g;
  `);
  await pg.sql('CREATE DATABASE shop_copy');
  await pg.sql('CREATE DATABASE shop_anon');
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'shop', env: 'local' })]);
  await pg.sql('CREATE DATABASE guarded_copy');
  guarded = await callBound(page, 'ConnectionService', 'SaveConnection', [
    pg.connection({ name: 'guarded shop', env: 'staging', protection: 'confirm', db: 'guarded_copy' }),
  ]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

test('dumps two selected tables to a file and restores it into a new database', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await page.locator('[data-table="public.customers"]').click({ modifiers: ['Control'] });
  await page.locator('[data-table="public.orders"]').click({ modifiers: ['Control'] });
  await page.getByText('2 selected').waitFor();
  await page.getByRole('button', { name: 'Export…' }).click();

  const dialog = page.getByRole('dialog');
  await dialog.getByText('Backup & Restore').waitFor();
  await dialog.getByRole('radio', { name: 'Selected (2)' }).waitFor();
  assert.equal(await dialog.getByRole('option', { name: 'public.customers' }).getAttribute('aria-selected'), 'true');
  assert.equal(await dialog.getByRole('option', { name: 'public.orders' }).getAttribute('aria-selected'), 'true');
  assert.equal(await dialog.getByRole('option', { name: 'public.audit' }).getAttribute('aria-selected'), 'false');
  await dialog.getByRole('switch', { name: 'DROP IF EXISTS' }).click();
  const file = path.join(brume.home, 'shop-two-tables.sql');
  await dialog.getByLabel('Save to').fill(file);
  await screenshot(page, 'dump-dialog-selected');
  await dialog.getByRole('button', { name: 'Choose File & Dump…' }).click();
  await dialog.getByText('Exported 2 tables (4,200 rows').waitFor({ timeout: 30_000 });
  await dialog.getByText(file).waitFor();
  await screenshot(page, 'dump-dialog-done');
  const text = fs.readFileSync(file, 'utf8');
  assert.match(text, /^-- Brume SQL Dump\n-- Engine: postgres\n/);
  assert.ok(text.indexOf('-- Table: "public"."customers"') < text.indexOf('-- Table: "public"."orders"'));
  assert.ok(!text.includes('audit'));
  assert.ok(text.includes("'\\x00ff'::bytea"));
  await dialog.getByRole('button', { name: 'Close', exact: true }).last().click();
  await dialog.waitFor({ state: 'detached' });

  // Into the empty database of the same session.
  await page.getByLabel('Database', { exact: true }).selectOption('shop_copy');
  await page.getByRole('button', { name: 'Database Tools' }).click();
  await page.getByRole('menuitem', { name: 'Restore SQL File…' }).click();
  await dialog.getByRole('radio', { name: 'Restore (.sql / .gz)' }).waitFor();
  await dialog.getByLabel('SQL file path').fill(file);
  await dialog.getByRole('button', { name: 'Restore into shop_copy' }).click();
  await page.getByText('Restore “shop-two-tables.sql” into shop_copy?').waitFor();
  await page.getByText(/^On shop \(open connection\), this runs \d+ statements from shop-two-tables\.sql \([\d.]+ [KM]B\) without a row preview\. The change log records the restore but can't undo it\. Runs inside a single transaction and rolls back on error\.$/).waitFor();
  await page.getByRole('button', { name: 'Restore SQL' }).click();
  await dialog.getByText(/^Executed \d+ statements in/).waitFor({ timeout: 30_000 });
  await screenshot(page, 'restore-dialog-done');
  const counts = await pg.sql('SELECT (SELECT count(*) FROM customers) || \',\' || (SELECT count(*) FROM orders) || \',\' || (SELECT sum(total) FROM orders)', 'shop_copy');
  assert.match(counts, /1200,3000,6752250\.00/);
  const next = await pg.sql("INSERT INTO customers (name) VALUES ('next') RETURNING id", 'shop_copy');
  assert.match(next, /1201/);
  assert.deepEqual(errors, []);
});

test('an anonymised dump through the dialog masks the proposed columns and loads into an empty database', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await page.getByRole('button', { name: 'Database Tools' }).click();
  await page.getByRole('menuitem', { name: 'Backup / Dump Database…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('switch', { name: 'Anonymise data' }).click();
  await dialog.getByText('4 columns to anonymise').waitFor();
  const rules = dialog.getByRole('list', { name: 'Anonymised columns' });
  assert.deepEqual(
    (await rules.locator('li').allTextContents()).map((t) => t.match(/^[a-z_]+\.[a-z_]+/)[0]),
    ['customers.name', 'members.email', 'members.full_name', 'members.phone'],
  );
  // Free text is named as not checked: detection reads names and types, never rows.
  const notChecked = dialog.getByRole('note', { name: 'Columns not checked' });
  assert.equal(await notChecked.textContent(), 'Not checked (free text): audit.note');
  await screenshot(page, 'dump-dialog-anonymise-not-checked');
  await dialog.getByRole('button', { name: 'Add Column' }).click();
  await dialog.getByLabel('Table', { exact: true }).selectOption('public.audit');
  assert.equal(await dialog.getByLabel('Column', { exact: true }).inputValue(), 'id');
  await dialog.getByLabel('Column', { exact: true }).selectOption('note');
  await screenshot(page, 'dump-dialog-anonymise-add');
  await dialog.getByRole('button', { name: 'Add Column' }).click();
  await dialog.getByLabel('Strategy of members.phone').selectOption('null');
  const file = path.join(brume.home, 'shop-anon.sql');
  await dialog.getByLabel('Save to').fill(file);
  await screenshot(page, 'dump-dialog-anonymise');
  await dialog.getByRole('button', { name: 'Choose File & Dump…' }).click();
  await dialog.getByText(/· 4 PII cols anonymised\) in/).waitFor({ timeout: 30_000 });
  await page.getByText('Anonymised dump complete').first().waitFor();
  await screenshot(page, 'dump-dialog-anonymised-done');

  const text = fs.readFileSync(file, 'utf8');
  assert.match(text, /^-- Anonymised: yes \(4 PII columns masked, PK\/FK referential integrity preserved\)$/m);
  for (const planted of ['realmail', 'Planted Person', '+44 7700', 'customer 17']) assert.ok(!text.includes(planted), planted);
  const loadedByPsql = await run('psql', ['-h', pg.host, '-p', String(pg.port), '-U', pg.user, '-d', 'shop_anon', '-X', '-q', '-v', 'ON_ERROR_STOP=1', '-f', file], {
    env: { ...process.env, PGPASSWORD: pg.password },
  });
  assert.equal(loadedByPsql.code, 0, loadedByPsql.stderr);
  const loaded = await pg.sql(
    "SELECT count(*), count(DISTINCT email), count(phone), count(*) FILTER (WHERE email LIKE '%@example-mail.test') FROM members",
    'shop_anon',
  );
  assert.equal(loaded, '50\t50\t0\t50');
  assert.deepEqual(errors, []);
});

test('on a confirm connection a restore and a new database first show what will run', async () => {
  const file = path.join(brume.home, 'three.sql');
  fs.writeFileSync(file, "CREATE TABLE t (id int PRIMARY KEY, v text);\n-- a note; not a statement\nINSERT INTO t VALUES (1, 'a;b');\nINSERT INTO t VALUES (2, 'c');\n");
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${guarded.id}`) });
  await page.getByRole('button', { name: 'Database Tools' }).click();
  await page.getByRole('menuitem', { name: 'Restore SQL File…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('SQL file path').fill(file);
  await dialog.getByRole('button', { name: 'Restore into guarded_copy' }).click();
  await page.getByText('Restore “three.sql” into guarded_copy?').waitFor();
  await page.getByText(/^On guarded shop \(confirm connection\), this runs 3 statements from three\.sql \(\d+ B\) without a row preview\./).waitFor();
  await screenshot(page, 'restore-confirm-connection');
  // Cancelled: nothing ran.
  await page.getByRole('button', { name: 'Cancel' }).last().click();
  assert.equal(await pg.sql("SELECT count(*) FROM pg_tables WHERE tablename = 't'", 'guarded_copy'), '0');
  await dialog.getByRole('button', { name: 'Restore into guarded_copy' }).click();
  await page.getByRole('button', { name: 'Restore SQL' }).click();
  await dialog.getByText(/^Executed 3 statements in/).waitFor({ timeout: 30_000 });
  assert.equal(await pg.sql('SELECT count(*) FROM t', 'guarded_copy'), '2');
  const changes = await callBound(page, 'ClientService', 'ListChanges', [`conn:${guarded.id}`, 10]);
  assert.equal(changes.length, 1);
  assert.equal(changes[0].source, 'restore');
  assert.equal(changes[0].undoable, false);
  await dialog.getByRole('button', { name: 'Close', exact: true }).last().click();
  await dialog.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'New Database…' }).click();
  await dialog.getByPlaceholder('my_app_dev').fill('guarded_new');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await page.getByText('Create this database?').waitFor();
  await page.getByText('On guarded shop (confirm connection), this runs:').waitFor();
  await page.getByText('CREATE DATABASE "guarded_new"').waitFor();
  await screenshot(page, 'create-database-confirm-connection');
  assert.equal(await pg.sql("SELECT count(*) FROM pg_database WHERE datname = 'guarded_new'"), '0');
  await page.getByRole('button', { name: 'Create' }).last().click();
  await page.getByRole('status').filter({ hasText: 'Created database guarded_new' }).waitFor();
  assert.equal(await pg.sql("SELECT count(*) FROM pg_database WHERE datname = 'guarded_new'"), '1');
  assert.deepEqual(errors, []);
  await page.close();
});
