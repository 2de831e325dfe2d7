// A new user's first minute, in headless Chromium against the real program with an empty
// data root and real PostgreSQL and MariaDB servers: a connection made through the form,
// tested and saved; one imported from a URL; folders made, reordered and filled by
// dragging; an encrypted backup exported, everything deleted, and the backup restored
// with working passwords: exporting passwords asks for the account password in the page.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { accountPassword } from './pam.mjs';
import { startServers } from './servers.mjs';
import { callBound, openConnectionsHome, openPage, screenshot, waitFor } from './ui-helpers.mjs';

const PASSWORD = 'account password';

let servers;
let pam;
let brume;
let browser;
let page;
let errors;

before(async () => {
  servers = await startServers(['postgres', 'mariadb'], {
    tls: true,
    postgresSql: ['CREATE TABLE orders (id int PRIMARY KEY, total numeric)', 'CREATE TABLE customers (id int PRIMARY KEY, name text)'],
    mariadbSql: ['CREATE DATABASE shop; CREATE TABLE shop.items (id int PRIMARY KEY)'],
  });
  pam = await accountPassword(PASSWORD);
  brume = await startBrume({ env: pam.env });
  browser = await launchChromium();
  ({ page, errors } = await openPage(browser, brume));
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
  await pam?.stop();
});

const pg = () => servers.postgres;
const maria = () => servers.mariadb;
const dialog = () => page.getByRole('dialog');
const card = (name) => page.locator('main [role="listitem"]', { has: page.getByText(name, { exact: true }) });
const railFolders = () => page.locator('aside [data-folder-row]').evaluateAll((els) => els.map((e) => e.getAttribute('data-folder-row')));
const toastTitles = () => page.locator('[role="status"], [role="alert"]').allTextContents();

async function drag(from, to, { dy = 0 } = {}) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) {
    await page.mouse.move(a.x + a.width / 2 + ((b.x + b.width / 2 - a.x - a.width / 2) * i) / 8, a.y + a.height / 2 + ((b.y + b.height / 2 + dy - a.y - a.height / 2) * i) / 8);
  }
  await page.mouse.up();
}

test('creates, tests and saves a PostgreSQL connection, then opens it', async () => {
  await openConnectionsHome(page);
  await page.getByText('No saved connections yet').waitFor();
  await screenshot(page, 'connections-empty');
  await page.getByRole('button', { name: 'New Connection' }).first().click();
  const form = dialog();
  await form.getByText('New Connection').waitFor();
  await form.getByLabel('Name', { exact: true }).fill('Shop PG');
  await form.getByLabel('Host', { exact: true }).fill(pg().host);
  await form.getByLabel('Port', { exact: true }).fill(String(pg().port));
  await form.getByLabel('User', { exact: true }).fill(pg().user);
  await form.getByLabel('Password', { exact: true }).fill(pg().password);
  await form.getByLabel('Database', { exact: true }).fill('postgres');
  await form.getByRole('button', { name: 'Test', exact: true }).click();
  await form.getByText('Connected successfully').waitFor({ timeout: 25_000 });
  await screenshot(page, 'connection-form-tested');

  await form.getByLabel('Password', { exact: true }).fill('not-the-password');
  await form.getByRole('button', { name: 'Test', exact: true }).click();
  const failure = form.locator('[role="alert"]');
  await failure.waitFor({ timeout: 25_000 });
  assert.match(await failure.textContent(), /password authentication failed for user "brume"/);
  await screenshot(page, 'connection-form-wrong-password');

  await form.getByLabel('Password', { exact: true }).fill(pg().password);
  await form.getByRole('button', { name: 'Save', exact: true }).click();
  await dialog().waitFor({ state: 'detached' });
  await card('Shop PG').waitFor();
  assert.match(await card('Shop PG').textContent(), new RegExp(`PostgreSQL · ${pg().user}@127\\.0\\.0\\.1:${pg().port}/postgres`));
  await screenshot(page, 'connections-home-one');

  await card('Shop PG').dblclick();
  const tile = page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name: 'Shop PG', exact: true });
  await waitFor(async () => (await tile.getAttribute('aria-current').catch(() => null)) === 'true', 25_000);
  // The workspace's schema sidebar lists the server's tables.
  for (const table of ['customers', 'orders']) await page.getByText(table, { exact: true }).first().waitFor();
  await screenshot(page, 'connection-opened');
});

test('imports a MariaDB connection from a URL and connects', async () => {
  await openConnectionsHome(page);
  await page.getByRole('button', { name: 'Import URL' }).click();
  const d = dialog();
  const url = `mariadb://${maria().user}:${encodeURIComponent(maria().password)}@127.0.0.1:${maria().port}/shop?ssl-mode=DISABLED`;
  await d.getByLabel('Connection URL').fill(url);
  const summary = d.getByTestId('url-summary');
  await summary.waitFor();
  assert.match(await summary.textContent(), new RegExp(`127\\.0\\.0\\.1:${maria().port}`));
  assert.match(await summary.textContent(), /disable/);
  await d.getByRole('button', { name: 'Test', exact: true }).click();
  await d.getByText('Connected successfully').waitFor({ timeout: 25_000 });
  await screenshot(page, 'import-url');
  await d.getByRole('button', { name: 'Save & Connect' }).click();
  await dialog().waitFor({ state: 'detached' });
  const tile = page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name: 'shop', exact: true });
  await waitFor(async () => (await tile.getAttribute('aria-current').catch(() => null)) === 'true', 25_000);
  await page.getByText('items', { exact: true }).first().waitFor();
  await screenshot(page, 'import-url-opened');
});

test('folders: create two, reorder by dragging, drag a connection in; all survives a reload', async () => {
  await openConnectionsHome(page);
  for (const name of ['Clients', 'Archive']) {
    await page.getByRole('button', { name: 'New Folder' }).click();
    await dialog().getByLabel('Folder name').fill(name);
    await dialog().getByLabel('Folder name').press('Enter');
    await dialog().waitFor({ state: 'detached' });
  }
  await page.getByRole('button', { name: 'All Connections' }).click();
  assert.deepEqual(await railFolders(), ['Clients', 'Archive']);

  const row = (name) => page.locator(`aside [data-folder-row="${name}"]`);
  await drag(row('Archive'), row('Clients'), { dy: -6 });
  await waitFor(async () => JSON.stringify(await railFolders()) === '["Archive","Clients"]');

  await drag(card('Shop PG'), row('Clients'));
  await page.getByText('Moved to Clients').waitFor();
  const clients = page.getByRole('region', { name: 'Clients' });
  await clients.getByText('Shop PG', { exact: true }).waitFor();
  await screenshot(page, 'connections-folders');

  await page.reload();
  await page.waitForSelector('nav[aria-label="Workspaces"]');
  await openConnectionsHome(page);
  await waitFor(async () => JSON.stringify(await railFolders()) === '["Archive","Clients"]');
  await page.getByRole('region', { name: 'Clients' }).getByText('Shop PG', { exact: true }).waitFor();
  const sections = await page.locator('main section').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  assert.deepEqual(sections, ['Archive', 'Clients', 'Ungrouped']);

  await card('shop').click({ button: 'right' });
  await page.getByRole('menu').getByText('Move to “Archive”').waitFor();
  await screenshot(page, 'connection-context-menu');
  await page.keyboard.press('Escape');
});

test('exports an encrypted backup, deletes both connections, restores them with working passwords', async () => {
  await openConnectionsHome(page);
  const backup = path.join(brume.home, 'first-minute.brume-backup');
  await page.getByRole('button', { name: 'Encrypted Backup & Restore' }).click();
  await page.getByRole('menu').getByText('Export Encrypted Backup…').click();
  const d = dialog();
  await d.getByText('Ready to export 2 saved connections').waitFor();
  await d.getByPlaceholder('Enter strong passphrase').fill('correct horse battery');
  await d.getByPlaceholder('Repeat passphrase').fill('correct horse battery');
  await d.getByLabel('Save to').fill(backup);
  await screenshot(page, 'backup-export');
  await d.getByRole('button', { name: 'Export 2 Connections…' }).click();
  // Passwords leave the program only with the account password.
  const prompt = dialog().filter({ hasText: 'Authentication Required' });
  await prompt.getByText('Export 2 saved connections with passwords').waitFor();
  await prompt.locator('input[type="password"]').fill(PASSWORD);
  await screenshot(page, 'backup-export-password');
  await prompt.getByRole('button', { name: 'Authenticate' }).click();
  await dialog().waitFor({ state: 'detached', timeout: 30_000 });
  await page.getByText('Exported 2 connections').waitFor();

  await page.getByRole('button', { name: 'Select', exact: true }).click();
  await page.getByRole('button', { name: 'Select All' }).click();
  await page.getByRole('button', { name: 'Delete (2)…' }).click();
  const del = dialog();
  await del.getByText('Delete 2 Connections?').waitFor();
  const typedMethod = del.getByRole('radio', { name: 'Type to Confirm' });
  await typedMethod.click();
  assert.equal(await typedMethod.getAttribute('aria-checked'), 'true');
  await del.getByLabel('Confirmation').fill('Delete 2 connections');
  await screenshot(page, 'delete-dialog');
  await del.getByRole('button', { name: 'Delete 2 Connections' }).click();
  await dialog().waitFor({ state: 'detached' });
  await page.getByText('No saved connections yet').waitFor();
  assert.deepEqual(await callBound(page, 'ConnectionService', 'ListConnections', []), []);

  await page.getByRole('button', { name: 'Encrypted Backup & Restore' }).click();
  await page.getByRole('menu').getByText('Restore Connections Backup…').click();
  const r = dialog();
  await r.getByLabel('Backup File (.brume-backup)').fill(backup);
  await r.getByPlaceholder('Passphrase used when exporting').fill('wrong passphrase');
  await r.getByRole('button', { name: 'Decrypt & Preview' }).click();
  await r.locator('[role="alert"]').waitFor({ timeout: 30_000 });
  await r.getByPlaceholder('Passphrase used when exporting').fill('correct horse battery');
  await r.getByRole('button', { name: 'Decrypt & Preview' }).click();
  const preview = r.getByTestId('backup-preview');
  await preview.waitFor({ timeout: 30_000 });
  assert.match(await preview.textContent(), /Decrypted 2 connections · 2 folders/);
  assert.match(await preview.textContent(), /Includes secrets/);
  await screenshot(page, 'backup-preview');
  await r.getByRole('button', { name: 'Restore 2 Connections' }).click();
  await dialog().waitFor({ state: 'detached', timeout: 30_000 });
  await page.getByText('2 imported').waitFor();

  // Connecting opens each workspace: the restored passwords work.
  for (const name of ['Shop PG', 'shop']) {
    await openConnectionsHome(page);
    await card(name).getByRole('button', { name: 'Connect', exact: true }).click();
    const tile = page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name, exact: true });
    await waitFor(async () => (await tile.getAttribute('aria-current').catch(() => null)) === 'true', 25_000);
  }
  await openConnectionsHome(page);
  for (const name of ['Shop PG', 'shop']) await card(name).getByRole('button', { name: 'Open', exact: true }).waitFor();
  await page.getByRole('region', { name: 'Clients' }).getByText('Shop PG', { exact: true }).waitFor();
  await screenshot(page, 'connections-restored');
  assert.deepEqual(errors, []);
});

test('the form adapts to each engine and checks TLS with a typed CA file; a SQLite connection with icon, colour and folder is saved, edited and deleted', async () => {
  await openConnectionsHome(page);
  await page.getByRole('button', { name: 'New Connection' }).first().click();
  const form = dialog();
  // TLS with a CA file typed in: verify-full passes with it and fails without it.
  await form.getByLabel('Name', { exact: true }).fill('TLS PG');
  await form.getByLabel('Host', { exact: true }).fill(pg().host);
  await form.getByLabel('Port', { exact: true }).fill(String(pg().port));
  await form.getByLabel('User', { exact: true }).fill(pg().user);
  await form.getByLabel('Password', { exact: true }).fill(pg().password);
  await form.getByRole('combobox').selectOption('verify-full'); // the SSL dropdown
  await form.getByRole('button', { name: 'Custom TLS Certificates' }).click();
  await form.getByLabel('CA Certificate (.pem / .crt)').fill(pg().caCert);
  await form.getByText('Configured', { exact: true }).waitFor();
  await form.getByRole('button', { name: 'Test', exact: true }).click();
  await form.getByText('Connected successfully').waitFor({ timeout: 25_000 });
  await screenshot(page, 'connection-form-tls');
  await form.getByRole('button', { name: 'Clear CA Certificate (.pem / .crt)' }).click();
  await form.getByRole('button', { name: 'Test', exact: true }).click();
  await form.locator('[role="alert"]').waitFor({ timeout: 25_000 });

  // A port of one's own stays when the engine changes; a default one follows the engine.
  await form.getByRole('button', { name: 'MongoDB' }).click();
  assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), String(pg().port));
  await form.getByLabel('Port', { exact: true }).fill('3306');
  await form.getByRole('button', { name: 'MariaDB' }).click();
  await form.getByRole('button', { name: 'MongoDB' }).click();
  assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), '27017');
  await form.getByRole('switch', { name: 'DNS seed list (mongodb+srv)' }).click();
  await form.getByLabel('Cluster host').waitFor();
  assert.equal(await form.getByLabel('Port', { exact: true }).count(), 0);
  assert.equal(await form.getByRole('switch', { name: 'TLS', exact: true }).getAttribute('aria-checked'), 'true');
  await form.getByRole('switch', { name: 'SSH Tunnel' }).click();
  await form.getByRole('radio', { name: 'SSH Agent' }).click();
  await form.getByText('Over SSH, Brume connects directly to the cluster host instead of looking up its seed list.').waitFor();
  await form.getByLabel('Quick Fill from URL').fill('mongodb+srv://app:pw@cluster0.example.net/app?authSource=admin&retryWrites=true');
  await form.getByLabel('Quick Fill from URL').press('Enter');
  assert.equal(await form.getByLabel('Auth source').inputValue(), 'admin');
  assert.equal(await form.getByLabel('Options').inputValue(), 'retryWrites=true');
  await screenshot(page, 'connection-form-mongodb-ssh');

  await form.getByRole('button', { name: 'Redis' }).click();
  await form.getByLabel('Database index').waitFor();
  await form.getByLabel('ACL User').waitFor();

  await form.getByRole('button', { name: 'SQLite' }).click();
  assert.equal(await form.getByLabel('Host', { exact: true }).count(), 0);
  const file = path.join(brume.home, 'notes.sqlite');
  await writeFile(file, ''); // an empty file is an empty SQLite database
  await form.getByLabel('Name', { exact: true }).fill('');
  await form.getByLabel('Database file').fill(file);
  await form.getByLabel('Name', { exact: true }).fill('Notes');
  await form.getByRole('button', { name: /Appearance/ }).click();
  await form.getByRole('button', { name: 'Change connection icon' }).click();
  await form.getByRole('button', { name: 'Rocket' }).click();
  await form.getByRole('button', { name: 'Color Rose' }).click();
  await form.getByLabel('Folder').fill('Clients');
  await screenshot(page, 'connection-form-sqlite-appearance');
  await form.getByRole('button', { name: 'Save & Connect' }).click();
  await dialog().waitFor({ state: 'detached' });
  const tile = page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name: 'Notes', exact: true });
  await waitFor(async () => (await tile.getAttribute('aria-current').catch(() => null)) === 'true', 25_000);
  await tile.locator('svg.lucide-rocket').waitFor(); // the chosen symbol, also on the rail

  await openConnectionsHome(page);
  await page.getByRole('region', { name: 'Clients' }).getByText('Notes', { exact: true }).waitFor();
  await card('Notes').locator('svg.lucide-rocket').waitFor();
  await card('Notes').click({ button: 'right' });
  await page.getByRole('menu').getByText('Edit…').click();
  const edit = dialog();
  await edit.getByText('Edit Connection').waitFor();
  await waitFor(async () => (await edit.getByLabel('Database file').inputValue().catch(() => '')) === file);
  await screenshot(page, 'connection-form-edit');
  await edit.getByRole('button', { name: 'Delete' }).click();
  await page.getByText('Delete “Notes”?').waitFor();
  await page.getByRole('dialog', { name: 'Delete “Notes”?' }).getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await waitFor(async () => (await card('Notes').count()) === 0);
  assert.deepEqual((await callBound(page, 'ConnectionService', 'ListConnections', [])).map((c) => c.name).sort(), ['Shop PG', 'shop']);
  assert.deepEqual(errors, []);
});
