// A locked connection in headless mode: a grid edit is reviewed, and Apply asks for the
// account password in the page; the back end checks it with PAM, here through pam_wrapper's
// pam_matrix with a password set by this test, so no account of the machine is touched. A
// wrong password refuses and asks again, the right one applies, and cancelling keeps the edit
// staged with nothing written.
import assert from 'node:assert/strict';
import os from 'node:os';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { accountPassword } from './pam.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, editCell, openPage, screenshot, workspaceStorage } from './ui-helpers.mjs';

const PASSWORD = 'correct horse';

let pg;
let brume;
let browser;
let pam;
let conn;

before(async () => {
  pam = await accountPassword(PASSWORD);
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume({ env: pam.env }), launchChromium()]);
  await pg.sql("CREATE TABLE accounts (id int PRIMARY KEY, owner text NOT NULL); INSERT INTO accounts VALUES (1, 'Ada'), (2, 'Grace');");
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'vault', env: 'local', protection: 'locked' })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
  await pam?.stop();
});

async function openAccounts() {
  const tab = { id: 't1', kind: 'table', sessionKey: `conn:${conn.id}`, database: 'postgres', schema: 'public', table: 'accounts', view: 'data' };
  const opened = await openPage(browser, brume, { storage: workspaceStorage(tab.sessionKey, [tab]) });
  await opened.page.locator('[role="grid"] [data-c="1"]').filter({ hasText: 'Grace' }).waitFor();
  return opened;
}

const rowOf = (page, owner) => page.locator('[role="grid"] [data-c="1"]').filter({ hasText: owner }).first().getAttribute('data-r').then(Number);
const owners = () => pg.sql('SELECT string_agg(owner, \',\' ORDER BY id) FROM accounts');

async function reviewEdit(page, from, to) {
  await editCell(page, await rowOf(page, from), 1, to);
  await page.getByText('1 pending change').waitFor();
  await page.getByRole('button', { name: /^Commit/ }).click();
  const review = page.getByRole('dialog').filter({ hasText: 'Review changes' });
  await review.waitFor();
  assert.match(await review.textContent(), /Review changesvaultLocked/);
  const apply = review.getByRole('button', { name: /^Apply/ });
  assert.match(await apply.textContent(), /^Apply with Password/);
  await apply.click();
  const prompt = page.getByRole('dialog').filter({ hasText: 'Authentication Required' });
  await prompt.waitFor();
  return { review, prompt };
}

async function typePassword(prompt, password) {
  const field = prompt.locator('input[type="password"]');
  await field.fill(password);
  await field.press('Enter');
}

test('a wrong password refuses and asks again; the right one applies', async () => {
  const { page, errors } = await openAccounts();
  const { review, prompt } = await reviewEdit(page, 'Ada', 'Ada L.');
  assert.match(await prompt.textContent(), /Apply 1 change to accounts on vault/);
  assert.match(await prompt.textContent(), new RegExp(`Password for ${os.userInfo().username}`));
  await screenshot(page, 'locked-password-dialog');

  await typePassword(prompt, 'wrong horse');
  await prompt.getByRole('alert').filter({ hasText: 'Incorrect password — try again.' }).waitFor();
  assert.equal(await owners(), 'Ada,Grace');
  await screenshot(page, 'locked-password-wrong');

  await typePassword(prompt, PASSWORD);
  await review.waitFor({ state: 'detached' });
  await page.getByText('Committed 1 change').waitFor();
  assert.equal(await owners(), 'Ada L.,Grace');
  assert.deepEqual(errors, []);
  await page.close();
});

test('cancelling the password dialog writes nothing and keeps the edit staged', async () => {
  const { page, errors } = await openAccounts();
  const { review, prompt } = await reviewEdit(page, 'Grace', 'Grace H.');
  await prompt.getByRole('button', { name: 'Cancel' }).click();
  await prompt.waitFor({ state: 'detached' });
  await review.getByText("Authentication was cancelled. Nothing was written — apply again when you're ready.").waitFor();
  assert.equal(await owners(), 'Ada L.,Grace');
  await review.getByRole('button', { name: 'Cancel' }).click();
  await review.waitFor({ state: 'detached' });
  await page.getByText('1 pending change').waitFor();
  assert.equal(await owners(), 'Ada L.,Grace');
  assert.deepEqual(errors, []);
  await page.close();
});

test('after three wrong passwords the prompt says the checks are slowed; the right password still applies', async () => {
  const { page, errors } = await openAccounts();
  const before = await owners();
  const { prompt } = await reviewEdit(page, 'Grace', 'Grace B.');
  for (let i = 0; i < 3; i++) {
    await typePassword(prompt, `wrong ${i}`);
    if (i < 2) await prompt.getByRole('alert').filter({ hasText: 'Incorrect password — try again.' }).waitFor();
  }
  await prompt.waitFor({ state: 'detached' });
  assert.equal(await owners(), before);
  // The approval failed: the edit stays staged. Asking again meets the brake, and the prompt says so.
  await page.getByText('Authentication failure').waitFor();
  await page.getByText('1 pending change').waitFor();
  await page.getByRole('button', { name: /^Commit/ }).click();
  const review2 = page.getByRole('dialog').filter({ hasText: 'Review changes' });
  await review2.getByRole('button', { name: /^Apply/ }).click();
  const again = page.getByRole('dialog').filter({ hasText: 'Authentication Required' });
  await again.getByRole('alert').filter({ hasText: 'Too many incorrect passwords — the next one is checked 1 second after the last.' }).waitFor();
  await screenshot(page, 'locked-password-braked');
  await typePassword(again, PASSWORD);
  await review2.waitFor({ state: 'detached' });
  await page.getByText('Committed 1 change').waitFor();
  assert.equal(await owners(), before.replace('Grace', 'Grace B.'));
  assert.deepEqual(errors, []);
  await page.close();
});
