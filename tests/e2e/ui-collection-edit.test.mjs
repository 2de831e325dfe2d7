// Editing a MongoDB collection in headless Chromium against the real program and the
// wire-protocol peer of tests/mongo, as a new user would: the collection is opened from the
// schema sidebar, filtered, sorted and paged; a document is inspected in the panel; cells and
// whole documents are edited, a document inserted and one deleted, and all of it committed
// at once; on a guarded connection a cancelled write review keeps the edits for the next
// commit; failed writes are reported as failures; the export menu exports the filtered view.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { answerPathDialog, callBound, editCell, gridCell, mongoConnection, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
const conns = {};

const cities = ['Oslo', 'Lima', 'Kyiv', 'Pune'];
const people = Array.from({ length: 130 }, (_, i) => ({
  _id: i + 1,
  name: `person ${i + 1}`,
  city: cities[i % 4],
  age: 20 + (i % 50),
  tags: i % 3 ? ['a'] : [],
  address: { street: `${i + 1} Main St`, zip: String(10000 + i) },
}));

before(async () => {
  servers = await startServers(['mongodb'], {
    mongodbCommands: [
      `crm ${JSON.stringify({ insert: 'people', documents: people })}`,
      `crm ${JSON.stringify({ insert: 'notes', documents: [{ _id: 1, text: 'first' }, { _id: 2, text: 'second' }] })}`,
      `crm ${JSON.stringify({ insert: 'memos', documents: [{ _id: 1, text: 'first' }, { _id: 2, text: 'second' }] })}`,
    ],
  });
  [brume, browser] = await Promise.all([startBrume(), launchChromium()]);
  const { page } = await openPage(browser, brume);
  const connection = (name, protection) => mongoConnection(servers.mongodb, { name, database: 'crm', protection, color: 'sky' });
  conns.open = await callBound(page, 'ConnectionService', 'SaveConnection', [connection('crm', 'open')]);
  conns.confirm = await callBound(page, 'ConnectionService', 'SaveConnection', [connection('crm-reviewed', 'confirm')]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
});

const range = (page) => page.getByTestId('doc-range').textContent();
const waitText = (fn, want) => waitFor(async () => (await fn()) === want || null, 30_000).catch(async () => assert.equal(await fn(), want));
const panel = (page) => page.getByTestId('document-panel');
const panelTitle = (page) => panel(page).locator('span[title]').first().textContent();
const toast = (page, title) => page.getByRole('status').filter({ hasText: title });
const failure = (page, title) => page.getByRole('alert').filter({ hasText: title });

async function typeQuery(page, label, text) {
  const editor = page.getByLabel(label, { exact: true }).locator('.cm-content');
  await editor.click();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type(text);
}

// The panel's editor takes the text as pasted, so brackets are not closed twice.
async function typeDocument(page, text) {
  await panel(page).locator('.cm-content').click();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.insertText(text);
}

// Documents as the program reads them, through its own bound method.
async function documents(page, key, collection, filter = '') {
  const res = await callBound(page, 'ClientService', 'GetDocuments', [key, 'crm', { collection, filter, sort: '{ _id: 1 }', projection: '', skip: 0, limit: 500 }]);
  return res.docs;
}

async function openFromSidebar(conn, collection) {
  const key = `conn:${conn.id}`;
  const opened = await openPage(browser, brume, { storage: workspaceStorage(key) });
  const { page } = opened;
  await page.locator(`[data-table$="${collection}"]`).click();
  await page.getByTestId('collection-tab').waitFor({ timeout: 30_000 });
  return { ...opened, key };
}

test('browses, inspects, edits, inserts and deletes documents and commits them at once', async () => {
  const { page, errors, key } = await openFromSidebar(conns.open, 'people');
  await waitText(() => range(page), '1–100+ documents');
  await page.getByRole('button', { name: 'Next Page' }).click();
  await waitText(() => range(page), '101–130 documents');
  await page.getByRole('button', { name: 'Previous Page' }).click();
  await waitText(() => range(page), '1–100+ documents');

  await typeQuery(page, 'Filter', "{ city: 'Oslo' }");
  await typeQuery(page, 'Sort', '{ age: -1, _id: 1 }');
  await page.keyboard.press('Enter');
  await waitText(() => range(page), '1–33 documents');
  // Ages are 20 + i % 50 for Oslo's i = 0, 4, …: _id 49 (68), 97 (66), 45 (64) come first.
  await waitFor(async () => (await panelTitle(page)) === '49' || null);
  await gridCell(page, 1, 1).click();
  await waitFor(async () => (await panelTitle(page)) === '97' || null);
  await panel(page).getByText("street: '97 Main St'").waitFor();
  await screenshot(page, 'collection-edit-inspect');

  // A cell, a whole document, a new document and a deletion.
  const nameCol = (await page.locator('[role="grid"] [role="columnheader"]').allTextContents()).findIndex((h) => h.startsWith('name'));
  await editCell(page, 0, nameCol, 'Ada');
  await page.getByTestId('pending-count').filter({ hasText: '1 pending change' }).waitFor();
  // The panel previews the edited cell in the document.
  await gridCell(page, 0, 1).click();
  await panel(page).getByText('EDITED').waitFor();
  await panel(page).getByText('name: "Ada"').waitFor();

  await gridCell(page, 1, 1).click();
  // Until the panel shows the clicked row, its Edit button is the edited row's.
  await panel(page).getByText('EDITED').waitFor({ state: 'detached' });
  await panel(page).getByRole('button', { name: 'Edit', exact: true }).click();
  await typeDocument(page, "{\n  _id: 97,\n  name: 'Grace',\n  city: 'Oslo',\n  age: NumberLong(70),\n  since: ISODate('2024-05-01T00:00:00Z')\n}");
  await panel(page).getByRole('button', { name: 'Done' }).click();

  await gridCell(page, 2, 1).click();
  await page.keyboard.press('Delete');

  await page.getByRole('button', { name: 'Insert document' }).click();
  await panel(page).getByText('New document #1').waitFor();
  await typeDocument(page, "{ _id: 500, name: 'Linus', city: 'Oslo', age: 33 }");
  await page.getByTestId('pending-count').filter({ hasText: '4 pending changes' }).waitFor();
  await screenshot(page, 'collection-edit-pending');

  await page.getByRole('button', { name: /^Commit/ }).click();
  await toast(page, 'Saved').filter({ hasText: '4 documents affected' }).waitFor();
  await waitText(() => range(page), '1–33 documents');
  await screenshot(page, 'collection-edit-saved');

  const oslo = await documents(page, key, 'people', "{ city: 'Oslo' }");
  const byId = (id) => oslo.find((d) => d.startsWith(`{\n  _id: ${id},`));
  assert.match(byId(49), /name: 'Ada'/);
  assert.match(byId(97), /name: 'Grace'[\s\S]*age: NumberLong\('70'\)[\s\S]*since: ISODate\('2024-05-01T00:00:00\.000Z'\)/);
  assert.doesNotMatch(byId(97), /address/);
  assert.match(byId(500), /name: 'Linus'/);
  assert.equal(oslo.length, 33);
  assert.equal(byId(45), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a cancelled write review keeps the edits staged for the next commit', async () => {
  const { page, errors, key } = await openFromSidebar(conns.confirm, 'notes');
  await waitText(() => range(page), '1–2 documents');
  await editCell(page, 1, 1, 'second, reviewed');
  await page.getByRole('button', { name: /^Commit/ }).click();
  const review = page.getByRole('dialog').filter({ hasText: 'Review changes' });
  await review.waitFor();
  await review.getByText('notes').first().waitFor();
  await screenshot(page, 'collection-edit-review');

  // Cancelling keeps the edit staged.
  await review.getByRole('button', { name: 'Cancel' }).click();
  await review.waitFor({ state: 'detached' });
  await page.getByTestId('pending-count').filter({ hasText: '1 pending change' }).waitFor();
  assert.match((await documents(page, key, 'notes'))[1], /text: 'second'/);

  await page.getByRole('button', { name: /^Commit/ }).click();
  await review.getByRole('button', { name: /^Apply/ }).click();
  await toast(page, 'Saved').filter({ hasText: '1 document affected' }).waitFor();
  await page.getByTestId('pending-count').waitFor({ state: 'detached' });
  assert.match((await documents(page, key, 'notes'))[1], /text: 'second, reviewed'/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('on a reviewed connection a new document gets the _id its review showed, and a field it lacked is not NULL', async () => {
  const { page, errors, key } = await openFromSidebar(conns.confirm, 'memos');
  await waitText(() => range(page), '1–2 documents');
  await page.getByRole('button', { name: 'Insert document' }).click();
  await panel(page).getByText('New document #1').waitFor();
  await typeDocument(page, "{ text: 'third' }");
  await page.getByRole('button', { name: /^Commit/ }).click();
  const review = page.getByRole('dialog').filter({ hasText: 'Review changes' });
  await review.waitFor();
  const shown = (await review.locator('[data-statement]').textContent()).match(/[0-9a-f]{24}/)?.[0];
  assert.ok(shown, await review.textContent());
  await review.getByRole('button', { name: /^Apply/ }).click();
  await review.waitFor({ state: 'detached' });
  await toast(page, 'Saved').filter({ hasText: '1 document affected' }).waitFor();
  const third = (await documents(page, key, 'memos')).find((d) => d.includes("text: 'third'"));
  assert.ok(third?.includes(shown), third);

  // A field the document did not have shows as missing, not as NULL, before and after.
  await gridCell(page, 0, 1).click();
  await waitFor(async () => (await panelTitle(page)) === '1' || null);
  await panel(page).getByRole('button', { name: 'Edit', exact: true }).click();
  await typeDocument(page, "{\n  _id: 1,\n  text: 'first',\n  archived: true\n}");
  await panel(page).getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: /^Commit/ }).click();
  await review.waitFor();
  const line = review.getByRole('button', { name: /_id=1/ });
  await waitFor(async () => (await line.textContent()).includes('archived—→true'));
  assert.doesNotMatch(await line.textContent(), /NULL/);
  await screenshot(page, 'collection-edit-missing-field');
  await review.getByRole('button', { name: /^Apply/ }).click();
  await review.waitFor({ state: 'detached' });
  assert.match((await documents(page, key, 'memos'))[0], /archived: true/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('failed writes are reported as failures and keep the edits', async () => {
  const { page, key } = await openFromSidebar(conns.open, 'notes');
  await waitText(() => range(page), '1–2 documents');

  // An edit that changes _id is refused.
  await panel(page).getByRole('button', { name: 'Edit', exact: true }).click();
  await typeDocument(page, "{ _id: 7, text: 'first' }");
  await page.getByRole('button', { name: /^Commit/ }).click();
  await failure(page, 'Save failed — nothing was changed').filter({ hasText: "a document's _id can't be changed" }).waitFor();
  await page.getByTestId('pending-count').filter({ hasText: '1 pending change' }).waitFor();
  await screenshot(page, 'collection-edit-id-refused');
  await page.getByRole('button', { name: 'Discard' }).click();

  // A duplicate key is a write error of the server.
  await page.getByRole('button', { name: 'Insert document' }).click();
  await typeDocument(page, "{ _id: 2, text: 'again' }");
  await page.getByRole('button', { name: /^Commit/ }).click();
  await failure(page, 'Save failed').filter({ hasText: 'duplicate key' }).waitFor();
  assert.equal(await toast(page, 'Saved').count(), 0);
  await page.getByTestId('pending-count').filter({ hasText: '1 pending change' }).waitFor();
  assert.equal((await documents(page, key, 'notes')).length, 2);
  await page.close();
});

test('exports the filtered view from the export menu to the path typed in the path dialog', async () => {
  const { page } = await openFromSidebar(conns.open, 'people');
  await typeQuery(page, 'Filter', "{ city: 'Lima' }");
  await page.keyboard.press('Enter');
  await waitText(() => range(page), '1–33 documents');
  await page.getByRole('button', { name: /^Export/ }).click();
  await page.getByRole('menuitem', { name: 'Export as JSON Lines (.jsonl) (filtered)' }).click();
  const target = path.join(brume.home, 'lima.jsonl');
  const { suggested, title } = await answerPathDialog(page, target);
  assert.match(suggested, /\/people\.jsonl$/);
  assert.equal(title, 'Export JSONL');
  await toast(page, 'Exported').waitFor();
  // Every document of the filter, not just the page shown, one relaxed Extended JSON line each.
  const lines = (await readFile(target, 'utf8')).split('\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines.length, 33);
  const docs = lines.map((l) => JSON.parse(l));
  assert.deepEqual(docs.map((d) => d.city), Array(33).fill('Lima'));
  assert.deepEqual(docs[0], { ...people[1] });

  // Cancelling the dialog writes nothing and reports nothing.
  await page.getByRole('button', { name: /^Export/ }).click();
  await page.getByRole('menuitem', { name: 'Export as CSV (.csv) (filtered)' }).click();
  await page.locator('#path-dialog-field').waitFor();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.locator('#path-dialog-field').waitFor({ state: 'detached' });
  assert.equal(await failure(page, 'Export failed').count(), 0);
  await page.close();
});
