// Importing saved connections of other tools through the Import Connections dialog, in
// headless Chromium against the real program, whose home folder holds the tools' files as a
// home folder copied from a Mac would; one imported connection is then opened on a real
// PostgreSQL server.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { answerPathDialog, callBound, openConnectionsHome, openPage, screenshot, waitFor } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
let page;
let errors;
let home;

const esc = (s) => s.replaceAll('&', '&amp;').replaceAll('<', '&lt;');

function tablePlusPlist(entries) {
  const value = (v) =>
    typeof v === 'boolean' ? (v ? '<true/>' : '<false/>') : typeof v === 'number' ? `<integer>${v}</integer>` : `<string>${esc(v)}</string>`;
  const dicts = entries.map((e) => `<dict>${Object.entries(e).map(([k, v]) => `<key>${k}</key>${value(v)}`).join('')}</dict>`);
  return `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><array>${dicts.join('')}</array></plist>\n`;
}

async function writeHome(pg) {
  home = await mkdtemp(path.join(tmpdir(), 'brume-import-home-'));
  const plus = path.join(home, 'Library/Application Support/com.tinyapp.TablePlus/Data');
  await mkdir(plus, { recursive: true });
  await writeFile(
    path.join(plus, 'Connections.plist'),
    tablePlusPlist([
      { ID: 'p1', ConnectionName: 'Reporting', Driver: 'PostgreSQL', DatabaseHost: 'reports.internal', DatabasePort: 5432, DatabaseUser: 'analyst', DatabasePassword: '  spaced secret  ', DatabaseName: 'reports', Environ: 'production' },
      { ID: 'p2', ConnectionName: 'Sessions cache', Driver: 'Redis', DatabaseHost: 'cache.internal', DatabasePort: 6380, statusColor: 'orange', isOverSSH: true, ServerAddress: 'jump.internal', ServerUser: 'ops', ServerPrivateKeyPath: '~/.ssh/jump' },
      { ID: 'p3', ConnectionName: 'Warehouse', Driver: 'DuckDB', DatabasePath: '/data/warehouse.duckdb' },
    ]),
  );
  const pro = path.join(home, 'Library/Application Support/TablePro');
  await mkdir(pro, { recursive: true });
  await writeFile(
    path.join(pro, 'connections.json'),
    JSON.stringify({
      connections: [
        { id: 'a', name: 'Orders', type: 'PostgreSQL', host: pg.host, port: pg.port, username: pg.user, password: pg.password, database: 'postgres', sslMode: 'disable' },
        { id: 'b', name: 'Shop staging', type: 'MySQL', host: 'mysql.internal', port: 3306, username: 'shop', database: 'shop', color: 'yellow' },
        { id: 'c', name: 'Sample DB', type: 'SQLite', filePath: '/tmp/sample.sqlite', isSample: true },
        { id: 'd', name: 'Lake', type: 'duckdb', filePath: '/data/lake.duckdb' },
      ],
    }),
  );
}

before(async () => {
  servers = await startServers(['postgres'], { postgresSql: ['CREATE TABLE invoices (id int PRIMARY KEY, total numeric)'] });
  await writeHome(servers.postgres);
  brume = await startBrume({ env: { HOME: home } });
  browser = await launchChromium();
  ({ page, errors } = await openPage(browser, brume));
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

const dialog = () => page.getByRole('dialog');
const rows = () => dialog().getByTestId('import-row');
const checked = () => dialog().getByRole('checkbox').evaluateAll((els) => els.map((e) => e.getAttribute('aria-checked')));
const card = (name) => page.locator('main [role="listitem"]', { has: page.getByText(name, { exact: true }) });

test('imports from TablePlus and TablePro files in the home folder and opens an imported connection', async () => {
  await openConnectionsHome(page);
  await page.getByRole('button', { name: /Import from App/ }).first().click();
  const d = dialog();
  await d.getByText('Import Connections').waitFor();
  // TablePlus comes first and has entries, so it is read at once.
  await waitFor(async () => (await rows().count()) === 3);
  assert.match(await d.getByRole('button', { name: /TablePlus/ }).textContent(), /TablePlus3/);
  assert.match(await d.getByRole('button', { name: /TablePro/ }).textContent(), /TablePro4/);
  assert.deepEqual(await checked(), ['true', 'true', 'false']);
  await d.getByText('Unsupported engine (DuckDB)').waitFor();
  await d.getByText('SSH Key').waitFor();
  await d.getByText('2 connections selected').waitFor();
  await screenshot(page, 'import-app-tableplus');

  await d.getByRole('button', { name: /TablePro/ }).click();
  await waitFor(async () => (await rows().count()) === 4);
  assert.deepEqual(await checked(), ['true', 'true', 'false', 'false']);
  await d.getByText('Sample', { exact: true }).waitFor();
  await d.getByText('Unsupported engine (duckdb)').waitFor();
  assert.match(await rows().first().textContent(), new RegExp(`${servers.postgres.user}@127\\.0\\.0\\.1:${servers.postgres.port}/postgres`));
  await d.getByPlaceholder('Folder (optional)').fill('From TablePro');
  await screenshot(page, 'import-app-tablepro');
  await d.getByRole('button', { name: 'Import 2 Connections' }).click();
  await dialog().waitFor({ state: 'detached' });
  await page.getByText('Imported 2 connections').waitFor();
  await page.getByText('Into folder “From TablePro”').waitFor();
  const folder = page.getByRole('region', { name: 'From TablePro' });
  await folder.getByText('Orders', { exact: true }).waitFor();
  await folder.getByText('Shop staging', { exact: true }).waitFor();
  await screenshot(page, 'import-app-imported');

  // Opening the dialog again marks what is already saved and leaves it unchosen.
  await page.getByRole('button', { name: /Import from App/ }).first().click();
  await waitFor(async () => (await rows().count()) === 3);
  await dialog().getByRole('button', { name: /TablePro/ }).click();
  await waitFor(async () => (await dialog().getByText('Already in Brume').count()) === 2);
  assert.deepEqual(await checked(), ['false', 'false', 'false', 'false']);
  await screenshot(page, 'import-app-duplicates');
  // TablePlus's password keeps its blanks.
  await dialog().getByRole('button', { name: /TablePlus/ }).click();
  await waitFor(async () => (await rows().count()) === 3);
  await dialog().getByRole('button', { name: 'Import 2 Connections' }).click();
  await dialog().waitFor({ state: 'detached' });
  const saved = await callBound(page, 'ConnectionService', 'ListConnections', []);
  const reporting = saved.find((c) => c.name === 'Reporting');
  assert.equal(reporting.env, 'production');
  const full = await callBound(page, 'ConnectionService', 'GetConnection', [reporting.id]);
  assert.equal(full.password, '  spaced secret  ');

  await card('Orders').dblclick();
  const tile = page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name: 'Orders', exact: true });
  await waitFor(async () => (await tile.getAttribute('aria-current').catch(() => null)) === 'true', 25_000);
  await page.getByText('invoices', { exact: true }).first().waitFor();
  await screenshot(page, 'import-app-opened');
  assert.deepEqual(errors, []);
});

// A file picked by hand: its passwords are imported, the filter box has room to type, and a
// wrong file is named by entry and field in plain words.
test('a picked file: the note tells the truth about its passwords; wrong files say what is wrong', async () => {
  const picked = path.join(home, 'exported.json');
  const entries = Array.from({ length: 6 }, (_, i) => ({
    id: `x${i}`, name: `Picked ${i + 1}`, type: 'PostgreSQL', host: `pg${i}.internal`, port: 5432, username: 'app', database: 'app',
    ...(i < 4 ? { password: `secret ${i}` } : {}),
  }));
  await writeFile(picked, JSON.stringify({ connections: entries }));
  await openConnectionsHome(page);
  await page.getByRole('button', { name: /Import from App/ }).first().click();
  const d = dialog();
  await d.getByText('Import Connections').waitFor();
  await d.getByRole('button', { name: /Choose File/ }).last().click();
  await answerPathDialog(page, picked);
  await waitFor(async () => (await rows().count()) === 6);
  const filterBox = d.getByPlaceholder('Filter 6 connections…');
  const width = (await filterBox.boundingBox()).width;
  assert.ok(width >= 150, `the filter box is ${width} px wide`);
  await d.getByText('The passwords in this file are imported; 2 of the chosen connections have none in it.', { exact: false }).waitFor();
  assert.equal(await d.getByText(/Keychain/).count(), 0);
  await screenshot(page, 'import-picked-file');
  await filterBox.fill('Picked 5');
  await waitFor(async () => (await rows().count()) === 1);

  for (const [text, said] of [
    ['{"connections":[{"name":5}]}', 'connection 1: "name" should be text, not a number'],
    ['{"connections":[{"name":"a", "host":', 'the file is not valid JSON: it ends too early'],
  ]) {
    await writeFile(picked, text);
    await d.getByRole('button', { name: /exported\.json|Choose File/ }).last().click();
    await answerPathDialog(page, picked);
    await d.getByRole('alert').filter({ hasText: said }).waitFor();
    const shown = await d.getByRole('alert').textContent();
    assert.doesNotMatch(shown, /json\.exception|TablePro/);
  }
  await screenshot(page, 'import-picked-file-error');
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

test('a file of 30,000 connections (9 MB) lists them without freezing the page', async () => {
  const file = path.join(home, 'many-connections.json');
  const connections = Array.from({ length: 30_000 }, (_, i) => ({
    id: `many-${i}`,
    name: `Conn ${i}`,
    type: 'PostgreSQL',
    host: `host-${i}.example.internal`,
    port: 5432,
    username: 'reporting',
    database: `db_${i}`,
    notes: 'n'.repeat(170),
  }));
  const text = JSON.stringify({ connections });
  assert.ok(text.length > 9_000_000 && text.length < 16 << 20, `${text.length} bytes`);
  await writeFile(file, text);

  await openConnectionsHome(page);
  await page.getByRole('button', { name: /Import from App/ }).first().click();
  const d = dialog();
  await waitFor(async () => (await rows().count()) === 3);
  await d.getByRole('button', { name: 'Choose File…' }).click();
  await answerPathDialog(page, file);
  await d.getByPlaceholder('Filter 30000 connections…').waitFor({ timeout: 120_000 });
  await d.getByText('30000 connections selected').waitFor();
  // Only the rows in view are in the page.
  const shown = await rows().count();
  assert.ok(shown > 0 && shown < 100, `${shown} rows rendered`);
  await screenshot(page, 'import-app-many');

  // It stays usable: scrolling reaches the last one, the filter finds one, a click chooses it.
  await d.getByTestId('import-list').evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  await d.getByText('Conn 29999', { exact: true }).waitFor();
  await d.getByPlaceholder('Filter 30000 connections…').fill('host-12345.');
  await waitFor(async () => (await rows().count()) === 1);
  await d.getByRole('button', { name: 'Select none' }).click();
  await d.getByText('Select connections to import').waitFor();
  await rows().first().click();
  await d.getByText('1 connection selected').waitFor();
  assert.match(await rows().first().textContent(), /Conn 12345/);
  await screenshot(page, 'import-app-many-filtered');
  await d.getByRole('button', { name: 'Cancel' }).click();
  await dialog().waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});
