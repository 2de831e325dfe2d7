// The MongoDB shell tab in headless Chromium against the real program and the MongoDB test
// peer: a find shows its documents in the grid and the document panel, a whole-collection
// delete asks first, a write on a "confirm" connection goes through the write review, and the
// Changes tab reverts it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { callBound, mongoConnection, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let brume;
let browser;
let servers;
const conns = {};

const shopConnection = (name, protection) => mongoConnection(servers.mongodb, { name, database: 'shop', protection, color: 'green' });

// The documents of users as the shell shows them, through the program's own bound method.
async function users(page) {
  const reply = await callBound(page, 'ClientService', 'RunShell', [`conn:${conns.open.id}`, 'shop', 'db.users.find().sort({ _id: 1 })']);
  return reply.results[0].page.docs.map((d) => d.replace(/\s+/g, ' '));
}

before(async () => {
  [servers, brume, browser] = await Promise.all([startServers(['mongodb'], {
      mongodbCommands: [
        'shop {"insert": "users", "documents": [{"_id": 1, "name": "Ada", "plan": "pro", "seats": 5}, {"_id": 2, "name": "Grace", "plan": "free", "seats": 1}, {"_id": 3, "name": "Linus", "plan": "pro", "seats": 12, "tags": ["kernel", "git"]}]}',
      ],
    }), startBrume(), launchChromium()]);
  const { page } = await openPage(browser, brume);
  conns.open = await callBound(page, 'ConnectionService', 'SaveConnection', [shopConnection('shop-mongo', 'open')]);
  conns.review = await callBound(page, 'ConnectionService', 'SaveConnection', [shopConnection('shop-reviewed', 'confirm')]);
  await callBound(page, 'ClientService', 'Connect', ['saved', conns.open.id]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
});

function shellTab(conn, sql) {
  const key = `conn:${conn.id}`;
  return workspaceStorage(key, [{ id: 'm1', kind: 'query', sessionKey: key, database: 'shop', title: 'Shell', sql }], 'm1');
}

async function openShell(conn, sql) {
  const opened = await openPage(browser, brume, { storage: shellTab(conn, sql) });
  await opened.page.locator('[data-tab-pane="m1"] .cm-content').first().waitFor();
  return opened;
}

const bar = (page) => page.locator('[data-tab-pane="m1"] [data-results-bar]');

async function typeScript(page, text) {
  await page.locator('[data-tab-pane="m1"] .cm-content').first().click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

test('a find shows its documents in the grid and the document panel', async () => {
  const { page, errors } = await openShell(conns.open, "db.users.find({ plan: 'pro' }).sort({ seats: -1 })\n\ndb.users.countDocuments()");
  await page.locator('[data-tab-pane="m1"] .cm-content').first().click();
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('Control+Enter');
  await waitFor(async () => /2 documents/.test(await bar(page).textContent()) || null);
  const grid = page.locator('[data-tab-pane="m1"] [role="grid"]');
  assert.match(await grid.textContent(), /Linus/);
  const panel = page.locator('[data-tab-pane="m1"] [data-testid="document-panel"]');
  await waitFor(async () => /name: 'Linus'/.test(await panel.textContent()) || null);
  assert.match(await panel.textContent(), /tags: \[\s*'kernel',\s*'git'\s*\]/);
  await screenshot(page, 'mongo-shell-find');

  // Run All gives two results; the count is the one shown.
  await page.getByRole('button', { name: 'Run All' }).click();
  await waitFor(async () => /2 statements/.test(await bar(page).textContent()) || null);
  assert.match(await bar(page).textContent(), /1 · find2 · countDocuments/);
  assert.match(await page.locator('[data-tab-pane="m1"]').textContent(), /3/);
  await screenshot(page, 'mongo-shell-two-results');

  // A syntax error is shown with its line.
  await typeScript(page, 'db.users.find()\ndb.users.find({ plan: })');
  await page.getByRole('button', { name: 'Run All' }).click();
  await waitFor(async () => /Failed/.test(await bar(page).textContent()) || null);
  assert.match(await page.locator('[data-tab-pane="m1"] [data-run-error]').textContent(), /line 2: unexpected '}'/);
  await screenshot(page, 'mongo-shell-error');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a whole-collection delete asks first and declining changes nothing', async () => {
  const { page } = await openShell(conns.open, 'db.users.deleteMany({})');
  await page.locator('[data-tab-pane="m1"] .cm-content').first().click();
  await page.keyboard.press('Control+Enter');
  const ask = page.getByRole('dialog');
  await ask.waitFor();
  assert.match(await ask.textContent(), /Delete every document in users\?/);
  await screenshot(page, 'mongo-shell-full-collection');
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await ask.waitFor({ state: 'detached' });
  assert.equal((await users(page)).length, 3);
  await page.close();
});

test('a write on a confirm connection is reviewed, applied, and reverted in the Changes tab', async () => {
  const { page, errors } = await openShell(conns.review, "db.users.updateOne({ name: 'Grace' }, { $set: { plan: 'team', seats: 4 } })");
  await page.locator('[data-tab-pane="m1"] .cm-content').first().click();
  await page.keyboard.press('Control+Enter');
  const review = page.getByRole('dialog').filter({ hasText: 'Review changes' });
  await review.waitFor();
  assert.match(await review.textContent(), /shop-reviewed/);
  assert.match(await review.textContent(), /_id=2planfree→teamseats1→4/);
  await screenshot(page, 'mongo-shell-review');
  await review.getByRole('button', { name: /^Apply/ }).click();
  await review.waitFor({ state: 'detached' });
  await waitFor(async () => /1 document affected/.test(await bar(page).textContent()) || null);
  assert.match((await users(page))[1], /plan: 'team', seats: 4/);
  await screenshot(page, 'mongo-shell-applied');

  await page.getByRole('button', { name: 'Database Tools' }).click();
  await page.getByRole('menuitem', { name: 'Changes' }).click();
  const entry = page.locator('[data-change-id]').first();
  await entry.waitFor();
  assert.match(await entry.textContent(), /UPDATE users · 1 document/);
  await page.locator('[data-change-detail]').waitFor();
  await screenshot(page, 'mongo-changes-tab');
  await entry.getByRole('button', { name: 'Revert' }).click();
  const revert = page.getByRole('dialog');
  await revert.waitFor();
  assert.match(await revert.textContent(), /Review revert.*_id=2planteam→freeseats4→1/);
  await screenshot(page, 'mongo-changes-revert-review');
  await revert.getByRole('button', { name: /Apply|Revert/ }).last().click();
  await waitFor(async () => /plan: 'free', seats: 1/.test((await users(page))[1]) || null);
  await waitFor(async () => /reverted/.test(await page.locator('[data-change-id]').nth(1).textContent()) || null);
  await screenshot(page, 'mongo-changes-after-revert');
  assert.deepEqual(errors, []);
  await page.close();
});
