// Edits never overwrite what the user did not see, in headless Chromium against the real
// program and a real PostgreSQL: a cell edited in the table tab of an "open" connection while
// another client changes the same row is refused at Commit, the other client's value stays
// and the edit stays staged; Refresh shows the new value. A revert in Changes reloads the open
// tab of the table it changed.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, editCell, gridCell, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let brume;
let browser;
let pg;
let conn;

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'notes-db', env: 'local', protection: 'open' })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

async function openNotes() {
  await pg.sql(`DROP TABLE IF EXISTS notes;
    CREATE TABLE notes (id int PRIMARY KEY, body text, tag text);
    INSERT INTO notes VALUES (1, 'body 1', 'a'), (2, 'body 2', 'b');`);
  const tab = { id: 't1', kind: 'table', sessionKey: `conn:${conn.id}`, database: 'postgres', schema: 'public', table: 'notes', view: 'data' };
  const opened = await openPage(browser, brume, { storage: workspaceStorage(tab.sessionKey, [tab]) });
  await opened.page.bringToFront();
  await opened.page.locator('[role="grid"] [data-c="1"]').filter({ hasText: 'body 2' }).waitFor();
  return opened;
}

// The grid row that shows an id; the server returns rows in no fixed order.
const rowOf = (page, id) => page.locator('[role="grid"] [data-c="0"]').filter({ hasText: new RegExp(`^${id}$`) }).first().getAttribute('data-r').then(Number);

test('a row another client changed after it was loaded is not overwritten; Refresh shows the new value', async () => {
  const { page, errors } = await openNotes();
  const r = await rowOf(page, 1);
  await editCell(page, r, 1, 'mine');
  await page.getByText('1 pending change').waitFor();
  await pg.sql("UPDATE notes SET body = 'EXTERNAL body 2' WHERE id = 1");

  await page.getByRole('button', { name: /^Commit/ }).click();
  const alert = page.getByRole('alert').filter({ hasText: 'Commit failed — nothing was changed' });
  await alert.waitFor();
  assert.match(await alert.textContent(), /expected 1 row to change but 0 did — the row may have been modified or removed; nothing was committed/);
  assert.equal(await pg.sql('SELECT body FROM notes WHERE id = 1'), 'EXTERNAL body 2');
  // The edit stays staged for the user to decide.
  await page.getByText('1 pending change').waitFor();
  assert.equal(await gridCell(page, r, 1).textContent(), 'mine');
  await screenshot(page, 'lost-update-refused');

  // The schema sidebar has a Refresh of its own, before the tab's.
  await page.getByRole('button', { name: 'Refresh (Ctrl+R)' }).last().click();
  await page.getByRole('dialog').getByRole('button', { name: 'Discard' }).click();
  await page.locator('[role="grid"] [data-c="1"]').filter({ hasText: 'EXTERNAL body 2' }).waitFor();
  await waitFor(async () => (await page.getByText('1 pending change').count()) === 0 || null);
  await screenshot(page, 'lost-update-refreshed');
  assert.equal(await pg.sql('SELECT body FROM notes WHERE id = 1'), 'EXTERNAL body 2');
  assert.deepEqual(errors, []);
  await page.close();
});

test('an unchanged row commits, and a revert in Changes reloads the open table tab', async () => {
  const { page, errors } = await openNotes();
  await editCell(page, await rowOf(page, 2), 2, 'edited');
  await page.getByRole('button', { name: /^Commit/ }).click();
  await page.getByText('Committed 1 change').waitFor();
  assert.equal(await pg.sql('SELECT tag FROM notes WHERE id = 2'), 'edited');

  await page.getByRole('button', { name: 'Database Tools' }).click();
  await page.getByRole('menuitem', { name: 'Changes' }).click();
  const entry = page.locator('[data-change-id]').first();
  await entry.waitFor();
  await entry.getByRole('button', { name: 'Revert' }).click();
  const review = page.getByRole('dialog');
  await review.waitFor();
  await review.getByRole('button', { name: /Apply|Revert/ }).last().click();
  await review.waitFor({ state: 'detached' });
  await waitFor(async () => (await pg.sql('SELECT tag FROM notes WHERE id = 2')) === 'b' || null);

  // Back in the table tab, without a Refresh: the reverted value.
  await page.getByRole('tab', { name: /notes/ }).first().click();
  const r = await rowOf(page, 2);
  await waitFor(async () => (await gridCell(page, r, 2).textContent()) === 'b' || null);
  await screenshot(page, 'lost-update-revert-reloads-tab');
  assert.deepEqual(errors, []);
  await page.close();
});
