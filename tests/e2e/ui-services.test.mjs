// Local services as a person uses them: the new-service dialog makes a PostgreSQL and a Redis
// service from the server programs installed on this machine, and the page starts, watches,
// snapshots, restores, stops and deletes them. Real servers run under the program's supervisor.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { callBound, openPage, screenshot, waitFor } from './ui-helpers.mjs';

let brume;
let browser;

before(async () => {
  brume = await startBrume({ unprivileged: true });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
});

const toast = (page, title) => page.locator('[data-toast-stack] [role="status"], [data-toast-stack] [role="alert"]').filter({ hasText: title });
const detail = (page) => page.getByTestId('instance-detail');
const row = (page, name) => page.getByRole('option', { name });

async function confirmWith(page, label) {
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: label }).click();
  await dialog.waitFor({ state: 'detached' });
}

async function waitStatus(page, text, ms = 30_000) {
  await detail(page).getByTestId('status-pill').filter({ hasText: text }).waitFor({ timeout: ms });
}

async function showServices(page) {
  await page.keyboard.press('Control+1');
  await detail(page).waitFor();
}

async function createService(page, { engine, name, database }) {
  await page.keyboard.press('Control+Shift+L');
  const dialog = page.getByRole('dialog', { name: 'New Local Service' });
  await dialog.waitFor();
  await dialog.getByRole('radio', { name: engine }).click();
  // The found build is chosen and a free port suggested.
  await waitFor(async () => (await dialog.getByLabel('Port').inputValue()) !== '');
  const version = dialog.getByLabel('Version');
  const chosen = await version.evaluate((s) => s.selectedOptions[0]?.parentElement?.label + ': ' + s.selectedOptions[0]?.textContent);
  assert.match(chosen, /^Installed: \d+(\.\d+)* — /);
  await dialog.getByLabel('Name').fill(name);
  if (database !== undefined) assert.equal(await dialog.getByLabel(/^Database/).inputValue(), database);
  await screenshot(page, `services-new-${engine.toLowerCase()}`);
  await dialog.getByRole('button', { name: 'Create & Start' }).click();
  await dialog.waitFor({ state: 'detached', timeout: 60_000 });
  await toast(page, `${name} is running`).waitFor();
  // The running service then opens as a session; going back to the page before it has would be undone.
  const tile = page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name, exact: true });
  await waitFor(async () => (await tile.getAttribute('aria-current').catch(() => null)) === 'true');
}

async function takeSnapshot(page, name) {
  await detail(page).getByRole('tab', { name: 'Snapshots' }).click();
  await detail(page).getByLabel('Snapshot name').fill(name);
  await detail(page).getByRole('button', { name: 'Take Snapshot' }).click();
  await toast(page, 'Snapshot created').waitFor({ timeout: 30_000 });
  await detail(page).getByRole('listitem', { name }).waitFor();
}

async function restoreSnapshot(page, name) {
  await detail(page).getByRole('listitem', { name }).getByRole('button', { name: 'Restore' }).click();
  await confirmWith(page, 'Restore Snapshot');
  await toast(page, 'Snapshot restored').waitFor({ timeout: 30_000 });
}

async function deleteService(page, name) {
  await detail(page).getByRole('tab', { name: 'Settings' }).click();
  await detail(page).getByRole('button', { name: 'Delete Service…' }).click();
  const dialog = page.getByRole('dialog', { name: `Delete “${name}”?` });
  await dialog.waitFor();
  await confirmWith(page, 'Delete Service');
  await toast(page, 'Service deleted').waitFor({ timeout: 30_000 });
  await row(page, name).waitFor({ state: 'detached' });
}

const portOf = async (page) => Number(await detail(page).getByTitle(/^Copy port: /).locator('span').last().textContent());

async function psql(port, sql) {
  const r = await run('psql', ['-X', '-At', '-h', '127.0.0.1', '-p', String(port), '-U', 'postgres', '-d', 'shop', '-c', sql]);
  assert.equal(r.code, 0, r.stderr);
  return r.stdout.trim();
}

async function redis(port, ...args) {
  const r = await run('redis-cli', ['-h', '127.0.0.1', '-p', String(port), ...args]);
  assert.equal(r.code, 0, r.stderr);
  return r.stdout.trim();
}

test('a PostgreSQL service from the installed build: create, logs, open, snapshot, restore, stop, delete', async () => {
  const { page, errors } = await openPage(browser, brume);
  await page.getByText('Welcome to Brume').waitFor();
  await screenshot(page, 'services-welcome');

  // Offered builds without a known digest are listed as unavailable, with why, and cannot be chosen.
  await page.keyboard.press('Control+Shift+L');
  const dialog = page.getByRole('dialog', { name: 'New Local Service' });
  const version = dialog.getByLabel('Version');
  const unverifiable = version.locator('option', { hasText: 'PostgreSQL 18.7' });
  await unverifiable.waitFor({ state: 'attached' });
  assert.equal(await unverifiable.textContent(), 'PostgreSQL 18.7 — unavailable: no checksum is known for this build');
  assert.equal(await unverifiable.isDisabled(), true);
  assert.doesNotMatch(await version.locator('option:checked').textContent(), /unavailable/);
  await screenshot(page, 'services-download-unavailable');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });

  // The database follows the name, without the engine's word.
  await createService(page, { engine: 'PostgreSQL', name: 'Shop Postgres', database: 'shop' });

  // The new service opens as a session; its databases are listed in the sidebar.
  const databases = page.locator('select[aria-label="Database"]');
  await databases.waitFor({ timeout: 30_000 });
  const names = await databases.locator('option').allTextContents();
  assert.ok(names.includes('shop') && names.includes('postgres'), names.join(','));
  await screenshot(page, 'services-postgres-session');

  // Back on the page: running, with the server's log following.
  await showServices(page);
  await waitStatus(page, 'Running');
  await detail(page).getByText('ready to accept connections').first().waitFor({ timeout: 30_000 });
  assert.match(await page.getByTestId('services-count').textContent(), /^1 of 1 running$/);
  const port = await portOf(page);
  // Following: the newest line is in view.
  const gap = () => page.getByTestId('log-lines').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  await waitFor(async () => (await gap()) < 2);
  await screenshot(page, 'services-postgres-logs');

  // The level filter keeps only warnings and errors; the search narrows further.
  await detail(page).getByRole('radio', { name: 'Errors' }).click();
  assert.equal(await detail(page).getByText('ready to accept connections').count(), 0);
  await detail(page).getByRole('radio', { name: 'All' }).click();
  await detail(page).getByLabel('Search logs').fill('zzz-no-such-line');
  await detail(page).getByText('No log lines match these filters.').waitFor();
  await detail(page).getByLabel('Search logs').fill('');

  await psql(port, 'create table items (n int); insert into items values (1), (2)');
  await takeSnapshot(page, 'before-change');
  await screenshot(page, 'services-postgres-snapshots');

  await psql(port, 'insert into items values (3); create table extra (x int)');
  assert.equal(await psql(port, 'select count(*) from items'), '3');
  await restoreSnapshot(page, 'before-change');
  assert.equal(await psql(port, 'select count(*) from items'), '2');
  // The restore stopped and started the server under the session opened at create: it was
  // reconnected, and answers with the restored data.
  await toast(page, 'Snapshot restored').filter({ hasText: 'open session reconnected' }).waitFor();
  const [inst] = await callBound(page, 'EngineService', 'ListInstances', []);
  const counted = await callBound(page, 'ClientService', 'ExecuteQuery', [`instance:${inst.id}`, 'shop', 'select count(*) from items']);
  assert.equal(counted.results[0].error ?? '', '');
  assert.equal(String(counted.results[0].rows[0][0]), '2');
  assert.equal(await psql(port, "select count(*) from pg_tables where tablename = 'extra'"), '0');

  // The log tells the snapshot's story. Scrolling up stops following until "Scroll to bottom".
  await detail(page).getByRole('tab', { name: 'Logs' }).click();
  await detail(page).getByText(/Snapshot "before-change" restored/).first().waitFor();
  await waitFor(async () => (await gap()) < 2);
  const lines = page.getByTestId('log-lines');
  assert.ok(await lines.evaluate((el) => el.scrollHeight > el.clientHeight + 100));
  await lines.evaluate((el) => el.scrollTo({ top: 0 }));
  await detail(page).getByRole('button', { name: 'Scroll to bottom' }).click();
  await waitFor(async () => (await gap()) < 2);
  await detail(page).getByRole('button', { name: 'Scroll to bottom' }).waitFor({ state: 'detached' });

  // Stop from the header; the start button comes back.
  await detail(page).getByRole('button', { name: 'Stop', exact: true }).click();
  await waitStatus(page, 'Stopped');
  await detail(page).getByRole('button', { name: 'Start', exact: true }).waitFor();
  assert.match(await page.getByTestId('services-count').textContent(), /^0 of 1 running$/);
  await detail(page).getByRole('tab', { name: 'Settings' }).click();
  await screenshot(page, 'services-postgres-settings');

  await deleteService(page, 'Shop Postgres');
  await page.getByText('Welcome to Brume').waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('a Redis service: whole-server snapshot, restore, delete', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: { 'brume.theme.v1': 'light' } });
  await createService(page, { engine: 'Redis', name: 'Cache', database: '0' });
  await showServices(page);
  await waitStatus(page, 'Running');
  const port = await portOf(page);
  assert.equal(await detail(page).getByTitle(/^Copy database: /).locator('span').last().textContent(), '0');

  await redis(port, 'SET', 'greeting', 'hello');
  await detail(page).getByRole('tab', { name: 'Snapshots' }).click();
  assert.equal(await detail(page).getByLabel('Scope').inputValue(), 'Whole server');
  await takeSnapshot(page, 'warm cache');
  await redis(port, 'SET', 'greeting', 'changed');
  await redis(port, 'SET', 'later', 'x');
  await screenshot(page, 'services-redis-snapshots');

  await restoreSnapshot(page, 'warm cache');
  await waitStatus(page, 'Running');
  assert.equal(await redis(port, 'GET', 'greeting'), 'hello');
  assert.equal(await redis(port, 'EXISTS', 'later'), '0');

  // Locking asks nothing; lowering it again asks for the account password in the page, and
  // cancelling that keeps the lock.
  await detail(page).getByRole('tab', { name: 'Settings' }).click();
  const protection = detail(page).getByRole('radiogroup', { name: 'Protection' });
  await protection.getByRole('radio', { name: /Locked/ }).click();
  await detail(page).getByRole('button', { name: /Save Changes/ }).click();
  await toast(page, 'Settings saved').waitFor();
  await protection.getByRole('radio', { name: /Open/ }).click();
  await detail(page).getByRole('button', { name: /Save Changes/ }).click();
  const prompt = page.getByRole('dialog').filter({ hasText: 'Authentication Required' });
  await prompt.getByText('Lower protection on Cache').waitFor();
  await screenshot(page, 'services-lower-locked');
  await prompt.getByRole('button', { name: 'Cancel' }).click();
  await toast(page, 'Nothing was saved').waitFor();
  const [cache] = await callBound(page, 'EngineService', 'ListInstances', []);
  assert.equal(cache.protection, 'locked');
  await detail(page).getByRole('button', { name: 'Reset' }).click();

  await deleteService(page, 'Cache');
  assert.deepEqual(errors, []);
  await page.close();
});

// PostgreSQL and MariaDB refuse to run as root: the dialog says what to do before anything
// is made, and the back end refuses such a service without storing it.
test('as root, the dialog says PostgreSQL and MariaDB need a regular user before creating anything', { skip: process.getuid() !== 0 && 'runs only as root, where initdb refuses to run' }, async () => {
  const asRoot = await startBrume();
  try {
    const { page, errors } = await openPage(browser, asRoot);
    await page.keyboard.press('Control+Shift+L');
    const dialog = page.getByRole('dialog', { name: 'New Local Service' });
    for (const label of ['PostgreSQL', 'MariaDB']) {
      await dialog.getByRole('radio', { name: label }).click();
      await dialog.getByText(`${label} refuses to run as root: run Brume as a regular user.`).waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Create & Start' }).isDisabled(), true);
      if (label === 'PostgreSQL') await screenshot(page, 'services-root-refused');
    }
    await dialog.getByRole('radio', { name: 'Redis' }).click();
    await waitFor(async () => (await dialog.getByText(/refuses to run as root/).count()) === 0);
    const engines = await callBound(page, 'EngineService', 'ListEngines', []);
    const pg = engines.find((e) => e.kind === 'postgres');
    const made = await callBound(page, 'EngineService', 'CreateInstance', [
      { name: 'Root Postgres', engine: 'postgres', binDir: pg.installations?.[0]?.binDir ?? '', port: 0, database: 'app', autostart: false, startNow: true },
    ]).then(
      () => '',
      (err) => String(err.message ?? err),
    );
    assert.match(made, /PostgreSQL refuses to run as root: run Brume as a regular user/);
    // Nothing was made.
    assert.equal(await dialog.count(), 1);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.keyboard.press('Control+1');
    await page.getByText('Welcome to Brume').waitFor();
    assert.equal(await row(page, 'Root Postgres').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await asRoot.stop();
  }
});
