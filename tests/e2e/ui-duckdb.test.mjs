// A DuckDB file connection in headless Chromium against the real program, with the DuckDB
// stand-in (built from the DuckDB library) as the DuckDB program: the saved connection opens
// on a table, which is paged; without a program, connecting asks for the download.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium, startBrume } from './harness.mjs';
import { callBound, openPage, screenshot, waitFor } from './ui-helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.BRUME_BUILD ?? path.resolve(here, '../../build');
const standIn = path.join(build, 'tests/duckdb/duckdb');

let brume;
let browser;
let conn;

const noSsh = { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' };
const duckConnection = (name, filePath) => ({
  id: '', name, kind: 'duckdb', env: 'local', host: '', port: 0, user: '', password: '', database: '', filePath,
  sslMode: '', tls: {}, ssh: noSsh, params: '', srv: false, protection: '', groupName: '', color: 'amber', icon: '',
  sortOrder: 0, createdAt: 0, updatedAt: 0,
});

before(async () => {
  brume = await startBrume({ env: { BRUME_DUCKDB: standIn } });
  browser = await launchChromium();
  const file = path.join(brume.home, 'sensors.duckdb');
  const made = spawnSync(standIn, ['-no-init', '-csv', '-header', '-nullvalue', 'NULL', file], {
    input:
      'CREATE TABLE readings (id INTEGER PRIMARY KEY, sensor TEXT NOT NULL, value DOUBLE);\n' +
      "INSERT INTO readings SELECT i, 'sensor ' || (i % 4), CASE WHEN i % 7 = 0 THEN NULL ELSE i / 4 END FROM range(1, 251) t(i);\n",
    encoding: 'utf8',
  });
  assert.equal(made.status, 0, made.stderr);
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [duckConnection('sensors', file)]);
  await page.close();
});

after(async () => {
  await browser?.close();
  const result = await brume?.stop();
  assert.equal(result?.code, 0, `brume ended with ${JSON.stringify(result)}`);
});

const WORKSPACE = 'brume.workspaceState.v1';
function tableWorkspace(key, database, schema, table) {
  const tab = { id: 't1', kind: 'table', sessionKey: key, database, schema, table, view: 'data' };
  return JSON.stringify({ workspace: key, activeTabId: 't1', sidebarOpen: true, tabs: [{ id: 'services', kind: 'services' }, tab], lastTab: {} });
}

const range = (page) => page.getByTestId('row-range').textContent();
const cellText = (page, r, c) => page.locator(`[role="grid"] [data-r="${r}"][data-c="${c}"]`).textContent();
const waitText = (fn, want) => waitFor(async () => (await fn()) === want || null, 30_000).catch(async () => assert.equal(await fn(), want));

test('a DuckDB file connection opens on a table and pages it', async () => {
  const key = `conn:${conn.id}`;
  const { page, errors } = await openPage(browser, brume, { storage: { [WORKSPACE]: tableWorkspace(key, 'sensors', 'main', 'readings') } });
  await page.bringToFront();
  await page.getByRole('grid').waitFor();
  await waitText(() => range(page), '1–200 of 250 rows');
  assert.equal(await page.getByTestId('page-number').textContent(), '1 / 2');
  assert.equal(await cellText(page, 0, 1), 'sensor 1');
  await screenshot(page, 'duckdb-table');

  await page.getByRole('button', { name: 'Next Page' }).click();
  await waitText(() => range(page), '201–250 of 250 rows');
  assert.equal(await cellText(page, 0, 0), '201');
  assert.equal(await page.getByRole('button', { name: 'Next Page' }).isDisabled(), true);
  await screenshot(page, 'duckdb-table-page-2');

  // The session behind the tab is the DuckDB client on that file.
  const info = await callBound(page, 'ClientService', 'Connect', ['saved', conn.id]);
  assert.equal(info.kind, 'duckdb');
  assert.equal(info.database, 'sensors');
  assert.match(info.serverVersion, /^v\d/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('without a DuckDB program, connecting asks for the download', async () => {
  const bare = await startBrume({ env: { BRUME_DUCKDB: path.join(brume.home, 'no-such-program') } });
  try {
    const { page } = await openPage(browser, bare);
    const saved = await callBound(page, 'ConnectionService', 'SaveConnection', [duckConnection('bare', path.join(bare.home, 'bare.duckdb'))]);
    await assert.rejects(callBound(page, 'ClientService', 'Connect', ['saved', saved.id]), /brume:duckdb-missing DuckDB isn't installed yet/);
    await page.close();
  } finally {
    const result = await bare.stop();
    assert.equal(result.code, 0, `brume ended with ${JSON.stringify(result)}`);
  }
});
