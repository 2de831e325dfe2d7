// The database tools in headless Chromium against the real program and a real PostgreSQL:
// Active Queries lists a running statement and cancels it; Objects shows a function's definition.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { callBound, openPage, paletteCommand, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let brume;
let browser;
let pg;
let conn;

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  await pg.sql(`CREATE TABLE IF NOT EXISTS tools_t (id int PRIMARY KEY);
    CREATE OR REPLACE FUNCTION tools_answer(n int) RETURNS int LANGUAGE sql AS 'SELECT n * 42';
    DO $$ BEGIN CREATE TYPE tools_mood AS ENUM ('calm', 'busy'); EXCEPTION WHEN duplicate_object THEN NULL; END $$;`);
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'tools-db' })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

test('Active Queries shows a running statement and cancels it', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await page.locator('[data-table="public.tools_t"]').waitFor();
  const sleeping = pg.sql("SELECT pg_sleep(60) /* brume-e2e */").then(
    () => 'finished',
    (err) => err.message,
  );
  await paletteCommand(page, 'Active Queries / Processes');
  const row = page.locator('tr[data-process-id]').filter({ hasText: 'brume-e2e' });
  await waitFor(async () => {
    if ((await row.count()) > 0) return true;
    // The schema sidebar has a Refresh of its own, before the tab's.
    await page.getByRole('button', { name: 'Refresh (Ctrl+R)' }).last().click();
    return false;
  });
  await row.click();
  assert.match(await page.locator('[data-process-detail]').textContent(), /SELECT pg_sleep\(60\) \/\* brume-e2e \*\//);
  await screenshot(page, 'tools-active-queries');

  await row.getByRole('button', { name: 'Cancel Query' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /Sends a cancel request to the running query on session #\d+ \(\w+\)\./);
  await dialog.getByRole('button', { name: 'Cancel Query' }).click();
  await page.getByText(/^Cancelled query #\d+$/).waitFor();
  assert.match(await sleeping, /canceling statement due to user request/);
  // Once cancelled the session is idle, and hidden.
  await waitFor(async () => (await row.count()) === 0);
  assert.deepEqual(errors, []);
});

test('Objects lists the functions and shows a definition', async () => {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await page.locator('[data-table="public.tools_t"]').waitFor();
  await paletteCommand(page, 'Database Objects (Functions, Triggers, Enums…)');
  const fn = page.locator('[data-object="function:tools_answer"]');
  await fn.waitFor();
  assert.match(await fn.textContent(), /tools_answer\(n integer\) → integer/);
  await fn.click();
  const detail = page.locator('[data-object-detail]');
  await waitFor(async () => /CREATE OR REPLACE FUNCTION public\.tools_answer\(n integer\)/.test(await detail.locator('.cm-content').textContent()));
  assert.match(await detail.textContent(), /Function/);
  await screenshot(page, 'tools-objects-function');

  // The enum chip narrows the list; its labels show as chips.
  await page.getByRole('tab', { name: /^Enums/ }).click();
  await page.locator('[data-object="enum:tools_mood"]').click();
  await waitFor(async () => /calm.*busy/.test(await detail.textContent()));
  await screenshot(page, 'tools-objects-enum');
  assert.deepEqual(errors, []);
});
