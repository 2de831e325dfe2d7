// The Users tab in headless Chromium against the real program and real MariaDB and PostgreSQL
// servers: the accounts listed, one created through the new-user dialog with starter
// permissions on a database, then granted a second database and saved (the server's own grants
// show both); a PostgreSQL role created, given a flag, a membership and a schema grant.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { startServers } from './servers.mjs';
import { callBound, openPage, paletteCommand, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
let conn;
let pg;
let pgConn;

before(async () => {
  servers = await startServers(['mariadb'], {
    mariadbSql: ['CREATE DATABASE shop; CREATE TABLE shop.items (id int PRIMARY KEY); CREATE DATABASE reports'],
  });
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  await pg.sql(`CREATE TABLE IF NOT EXISTS ledger (id int PRIMARY KEY);
    DO $$ BEGIN CREATE ROLE auditors NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$;`);
  const { page } = await openPage(browser, brume);
  pgConn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'ledger-pg' })]);
  const m = servers.mariadb;
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [
    { name: 'shop-maria', kind: 'mariadb', env: 'local', host: m.host, port: m.port, user: m.user, password: m.password, database: 'shop', sslMode: 'disable' },
  ]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
  await pg?.stop();
});

async function grantsOf(page, account) {
  const r = await callBound(page, 'ClientService', 'ExecuteQuery', [`conn:${conn.id}`, 'shop', `SHOW GRANTS FOR ${account}`]);
  return r.results[0].rows.map((row) => row[0]).join('\n');
}

test('creates an account with the dialog, grants it a second database and saves', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await page.locator('[data-table="items"]').or(page.getByText('items', { exact: true })).first().waitFor();
  await paletteCommand(page, 'Manage Users & Permissions');
  const row = (label) => page.locator(`[data-user="${label}"]`);
  await row(`${servers.mariadb.user}@%`).waitFor();
  await page.getByText(/^Show system users \(\d+\)$/).waitFor();
  await screenshot(page, 'users-list');

  await page.getByRole('button', { name: 'New', exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('New Database User').waitFor();
  await dialog.getByLabel('Username').fill('bob');
  await dialog.getByLabel('Host', { exact: true }).fill('');
  await dialog.locator('input[type="password"]').fill('s3cret pw');
  assert.equal(await dialog.getByLabel('Starter permissions').inputValue(), 'readwrite');
  assert.equal(await dialog.getByLabel('Target database').inputValue(), 'shop');
  await screenshot(page, 'users-new-dialog');
  await dialog.getByRole('button', { name: 'Create User' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByText('Created bob@%').waitFor();
  await waitFor(async () => (await row('bob@%').getAttribute('aria-current')) === 'true');
  await page.locator('[data-detail-name]', { hasText: 'bob@%' }).waitFor();
  const shop = page.locator('[data-grant="shop"]');
  await shop.waitFor();
  for (const p of ['SELECT', 'INSERT', 'UPDATE', 'DELETE']) assert.equal(await shop.getByRole('button', { name: p, exact: true }).getAttribute('aria-pressed'), 'true');
  assert.match(await grantsOf(page, "'bob'@'%'"), /GRANT SELECT, INSERT, UPDATE, DELETE ON `shop`\.\* TO `bob`@`%`/);

  await page.getByLabel('Add database grant').selectOption('reports');
  await page.getByRole('button', { name: 'Grant', exact: true }).click();
  const reports = page.locator('[data-grant="reports"]');
  await reports.getByRole('button', { name: 'Read Only' }).click();
  await page.getByText('Preview SQL to execute').click();
  await waitFor(async () => /GRANT SELECT ON `reports`\.\* TO/.test(await page.getByTestId('users-sql-preview').textContent()));
  await screenshot(page, 'users-grant-preview');
  await page.getByRole('button', { name: /Save Changes/ }).click();
  await page.getByText('Updated bob@%').waitFor();
  await waitFor(async () => (await page.getByText('Preview SQL to execute').count()) === 0);
  await reports.waitFor();
  assert.equal(await reports.getByRole('button', { name: 'SELECT', exact: true }).getAttribute('aria-pressed'), 'true');
  assert.equal(await reports.getByRole('button', { name: 'INSERT', exact: true }).getAttribute('aria-pressed'), 'false');
  const grants = await grantsOf(page, "'bob'@'%'");
  assert.match(grants, /GRANT SELECT ON `reports`\.\* TO `bob`@`%`/);
  assert.match(grants, /ON `shop`\.\*/);
  await screenshot(page, 'users-saved');
  assert.deepEqual(errors, []);
});

test('creates a PostgreSQL role, then gives it a flag, a membership and read access to a schema', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${pgConn.id}`) });
  await page.locator('[data-table="public.ledger"]').waitFor();
  await paletteCommand(page, 'Manage Users & Permissions');
  await page.getByText('Roles', { exact: true }).waitFor();
  await page.locator('[data-user="auditors"]').waitFor();
  assert.equal(await page.locator('[data-user^="pg_"]').count(), 0);

  await page.getByRole('button', { name: 'New', exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('New PostgreSQL Role').waitFor();
  await dialog.getByLabel('Role name').fill('app_reader');
  await dialog.getByRole('button', { name: 'Generate' }).click();
  await dialog.getByLabel('Starter permissions').selectOption('readonly');
  await dialog.getByRole('button', { name: 'Create Role' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByText('Created app_reader').waitFor();
  await page.locator('[data-detail-name]', { hasText: 'app_reader' }).waitFor();

  await page.getByRole('switch', { name: 'Create DB' }).click();
  await page.getByRole('button', { name: 'auditors', exact: true }).click();
  await page.getByLabel('Schema grant').selectOption('readonly');
  await page.getByText('Preview SQL to execute').click();
  await waitFor(async () => /CREATEDB/.test(await page.getByTestId('users-sql-preview').textContent()));
  await screenshot(page, 'users-pg-role-preview');
  await page.getByRole('button', { name: /Save Changes/ }).click();
  await page.getByText('Updated app_reader').waitFor();
  await waitFor(async () => (await page.getByText('Preview SQL to execute').count()) === 0);
  const row = (await pg.sql("SELECT rolcanlogin, rolcreatedb FROM pg_roles WHERE rolname = 'app_reader'")).trim();
  assert.equal(row, 't\tt');
  assert.equal((await pg.sql("SELECT pg_has_role('app_reader', 'auditors', 'MEMBER')")).trim(), 't');
  assert.equal((await pg.sql("SELECT has_table_privilege('app_reader', 'public.ledger', 'SELECT')")).trim(), 't');
  assert.equal(await page.getByRole('button', { name: 'auditors', exact: true }).getAttribute('aria-pressed'), 'true');
  await screenshot(page, 'users-pg-role-saved');
  assert.deepEqual(errors, []);
});
