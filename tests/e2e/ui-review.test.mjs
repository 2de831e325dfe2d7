// The write review in headless Chromium against the real program: on "confirm" connections
// a commit of the table tab and a truncate from the schema sidebar are previewed with their
// captured rows and applied; data changed by another connection after the preview shows the
// stale state, is previewed again and nothing is written; a statement without row capture
// is shown as it will run.
import assert from 'node:assert/strict';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, editCell, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let brume;
let browser;
let pg;
let file;
const conns = {};


// Another connection to the same file, as a second program would make.
async function sqlite(sql) {
  const r = await run('sqlite3', ['-batch', file, sql]);
  if (r.code !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return r.stdout.trim();
}

const fillNotes = () =>
  sqlite("DELETE FROM notes; INSERT INTO notes (id, body, done) VALUES (1, 'buy milk', 0), (2, 'call Ada', 1), (3, NULL, 0), (4, 'ship v2', 0), (5, '', 1);");

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  file = path.join(brume.home, 'notes.sqlite');
  await sqlite('CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, done INTEGER NOT NULL DEFAULT 0);');
  await fillNotes();
  await pg.sql(`
    CREATE TABLE audit (id int PRIMARY KEY, note text); INSERT INTO audit SELECT g, 'n' || g FROM generate_series(1, 30) g;
    CREATE TABLE archive (id int PRIMARY KEY); INSERT INTO archive SELECT generate_series(1, 3);
    CREATE TABLE accounts (id int PRIMARY KEY, owner text NOT NULL, balance numeric(10,2));
    INSERT INTO accounts VALUES (1, 'Ada', 100.00), (2, 'Grace', 250.50), (3, 'Linus', 0.00);`);
  const { page } = await openPage(browser, brume);
  conns.sqlite = await callBound(page, 'ConnectionService', 'SaveConnection', [
    {
      id: '', name: 'notes', kind: 'sqlite', env: 'staging', host: '', port: 0, user: '', password: '', database: '', filePath: file,
      sslMode: '', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
      params: '', srv: false, protection: '', groupName: '', color: 'violet', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
    },
  ]);
  conns.pg = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'audit-db', env: 'local', protection: 'confirm' })]);
  conns.prod = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'audit-prod', env: 'production' })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

async function truncateFromSidebar(page, table) {
  await page.locator(`[data-table="${table}"]`).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Truncate Table…' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Truncate', exact: true }).click();
  const review = page.getByRole('dialog').filter({ hasText: 'Review changes' });
  await review.waitFor();
  return review;
}

test('a confirm connection reviews the captured rows, then applies', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns.sqlite.id}`) });
  await page.locator('[data-table="main.notes"]').waitFor();
  const review = await truncateFromSidebar(page, 'main.notes');
  // The main button has the focus, so Enter applies.
  await waitFor(() => review.getByRole('button', { name: /^Apply/ }).evaluate((el) => el === document.activeElement));
  assert.match(await review.textContent(), /Review changesnotesStagingConfirm/);
  assert.match(await review.textContent(), /Nothing has been written yet\. Applying runs exactly this, in one transaction\./);
  const card = review.locator('[data-statement]');
  assert.match(await card.locator('header').textContent(), /^DELETEnotes· 5 rows can undo$/);
  const lines = await card.getByRole('button', { expanded: false }).evaluateAll((els) => els.map((e) => e.textContent));
  // Key, then each column and its old value, struck through.
  assert.deepEqual(lines, ['id=1bodybuy milkdone0id1', 'id=2bodycall Adadone1id2', 'id=3bodyNULLdone0id3', 'id=4bodyship v2done0id4', "id=5body''done1id5"]);
  await card.getByRole('button', { name: /^id=2/ }).click();
  assert.deepEqual(await review.getByRole('table').getByRole('row').evaluateAll((els) => els.map((e) => e.textContent)), [
    'ColumnBeforeAfter',
    'bodycall Ada—',
    'done1—',
    'id2—',
  ]);
  await review.getByRole('button', { name: 'Show SQL' }).click();
  assert.equal(await review.locator('[data-statement-text] .cm-content').textContent(), 'DELETE FROM notes;');
  await screenshot(page, 'review-captured-rows');

  // Escape cancels: nothing is written.
  await page.keyboard.press('Escape');
  await review.waitFor({ state: 'detached' });
  assert.equal(await sqlite('SELECT count(*) FROM notes'), '5');

  const again = await truncateFromSidebar(page, 'main.notes');
  await again.getByRole('button', { name: /^Apply/ }).click();
  await page.getByRole('status').filter({ hasText: 'Truncated notes' }).waitFor();
  await again.waitFor({ state: 'detached' });
  assert.equal(await sqlite('SELECT count(*) FROM notes'), '0');
  assert.deepEqual(errors, []);
  await page.close();
});

test('rows changed by another connection after the preview show the stale state and change nothing', async () => {
  await fillNotes();
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns.sqlite.id}`) });
  await page.locator('[data-table="main.notes"]').waitFor();
  const review = await truncateFromSidebar(page, 'main.notes');
  await review.getByRole('button', { name: /^id=2/ }).waitFor();

  await sqlite("UPDATE notes SET body = 'changed elsewhere' WHERE id = 2;");
  await review.getByRole('button', { name: /^Apply/ }).click();
  const banner = review.getByRole('status');
  await banner.waitFor();
  assert.equal(await banner.textContent(), 'Data changed since you previewed it — review again');
  // The fresh preview shows the row as it is now, and the dialog stays open for a decision.
  await review.getByRole('button', { name: /^id=2/ }).filter({ hasText: 'changed elsewhere' }).waitFor();
  assert.equal(await sqlite('SELECT count(*) FROM notes'), '5');
  await screenshot(page, 'review-stale-preview');

  await review.getByRole('button', { name: 'Cancel' }).click();
  await review.waitFor({ state: 'detached' });
  assert.equal(await sqlite('SELECT body FROM notes WHERE id = 2'), 'changed elsewhere');
  assert.equal(await sqlite('SELECT count(*) FROM notes'), '5');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a statement without row capture is shown as it will run, then applied', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns.pg.id}`) });
  await page.locator('[data-table="public.audit"]').waitFor();
  const review = await truncateFromSidebar(page, 'public.audit');
  const text = await review.textContent();
  assert.match(text, /Review changesaudit-dbConfirm/);
  const card = review.locator('[data-statement]');
  assert.equal(await card.textContent(), "SQLThis change can't be previewed or undoneTRUNCATE TABLE audit");
  assert.equal(await review.getByRole('button', { name: 'Show SQL' }).count(), 0);
  await screenshot(page, 'review-plain-statement');
  await review.getByRole('button', { name: /^Apply/ }).click();
  await page.getByRole('status').filter({ hasText: 'Truncated audit' }).waitFor();
  assert.equal(await pg.sql('SELECT count(*) FROM audit'), '0');
  assert.deepEqual(errors, []);
  await page.close();
});

async function openAccounts(storage = {}) {
  const tab = { id: 't1', kind: 'table', sessionKey: `conn:${conns.pg.id}`, database: 'postgres', schema: 'public', table: 'accounts', view: 'data' };
  const opened = await openPage(browser, brume, { storage: { ...workspaceStorage(tab.sessionKey, [tab]), ...storage } });
  await opened.page.bringToFront();
  await opened.page.getByRole('grid').waitFor();
  await opened.page.locator('[role="grid"] [data-c="1"]').filter({ hasText: 'Linus' }).waitFor();
  return opened;
}

// The grid row that shows an owner; the server returns rows in no fixed order.
const rowOf = (page, owner) => page.locator('[role="grid"] [data-c="1"]').filter({ hasText: owner }).first().getAttribute('data-r').then(Number);

test('a commit of the table tab opens the review with the captured rows; applying changes the table', async () => {
  const { page, errors } = await openAccounts();
  await editCell(page, await rowOf(page, 'Ada'), 2, '90.00');
  await editCell(page, await rowOf(page, 'Grace'), 1, 'Grace H.');
  await page.getByText('2 pending changes').waitFor();
  await screenshot(page, 'review-table-edits');
  await page.getByRole('button', { name: /^Commit/ }).click();
  const review = page.getByRole('dialog').filter({ hasText: 'Review changes' });
  await review.waitFor();
  const headers = await review.locator('[data-statement] header').evaluateAll((els) => els.map((e) => e.textContent));
  assert.deepEqual(headers, ['UPDATEaccounts· 1 row can undo', 'UPDATEaccounts· 1 row can undo']);
  const lines = await review.locator('[data-statement]').getByRole('button', { expanded: false }).evaluateAll((els) => els.map((e) => e.textContent));
  assert.deepEqual(lines, ['id=1balance100.00→90.00', 'id=2ownerGrace→Grace H.']);
  assert.equal(await pg.sql('SELECT balance FROM accounts WHERE id = 1'), '100.00');
  await screenshot(page, 'review-table-commit');

  await page.keyboard.press('Control+Enter');
  await review.waitFor({ state: 'detached' });
  await page.getByText('Committed 2 changes').waitFor();
  assert.equal(await pg.sql('SELECT balance || \' \' || owner FROM accounts WHERE id IN (1, 2) ORDER BY id'), '90.00 Ada\n250.50 Grace H.');
  await page.locator('[role="grid"] [data-c="1"]').filter({ hasText: 'Grace H.' }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('a table commit whose rows changed after the preview writes nothing and keeps the edit', async () => {
  const { page, errors } = await openAccounts({ 'brume.theme.v1': 'light' });
  await editCell(page, await rowOf(page, 'Linus'), 2, '5.00');
  await page.getByRole('button', { name: /^Commit/ }).click();
  const review = page.getByRole('dialog').filter({ hasText: 'Review changes' });
  await review.getByRole('button', { name: /^id=3/ }).waitFor();

  await pg.sql('UPDATE accounts SET balance = 42.00 WHERE id = 3');
  await review.getByRole('button', { name: /^Apply/ }).click();
  // The row no longer holds what the grid loaded: the commit fails whole, as it does without a review.
  await page.getByText(/expected 1 row to change but 0 did/).first().waitFor();
  await review.waitFor({ state: 'detached' });
  await screenshot(page, 'review-table-stale-light');
  assert.equal(await pg.sql('SELECT balance FROM accounts WHERE id = 3'), '42.00');
  // The edit stays staged for another try.
  await page.getByText('1 pending change').waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('a production connection is locked: Apply asks for the account password; cancelling writes nothing', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conns.prod.id}`) });
  await page.locator('[data-table="public.archive"]').waitFor();
  const review = await truncateFromSidebar(page, 'public.archive');
  assert.match(await review.textContent(), /Review changesaudit-prodProductionLocked/);
  assert.doesNotMatch(await review.textContent(), /Touch ID|Mac/);
  const apply = review.getByRole('button', { name: /^Apply/ });
  assert.match(await apply.textContent(), /^Apply with Password(Ctrl\+Enter)?$/);
  assert.equal(await review.locator('[data-accent="danger"]').count(), 1);
  await screenshot(page, 'review-locked-production');
  await apply.click();
  // Headless, the page asks for the password of the account Brume runs as.
  const prompt = page.getByRole('dialog').filter({ hasText: 'Authentication Required' });
  await prompt.waitFor();
  assert.match(await prompt.textContent(), /audit-prod/);
  assert.match(await prompt.textContent(), new RegExp(`Password for ${os.userInfo().username}`));
  await screenshot(page, 'review-locked-password');
  await prompt.getByRole('button', { name: 'Cancel' }).click();
  await review.getByText("Authentication was cancelled. Nothing was written — apply again when you're ready.").waitFor();
  assert.equal(await pg.sql('SELECT count(*) FROM archive'), '3');
  await review.getByRole('button', { name: 'Cancel' }).click();
  await review.waitFor({ state: 'detached' });
  assert.equal(await pg.sql('SELECT count(*) FROM archive'), '3');
  assert.deepEqual(errors, []);
  await page.close();
});
