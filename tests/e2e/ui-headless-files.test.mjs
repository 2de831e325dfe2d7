// File work in headless mode: every file dialog is the page's path dialog, which suggests a
// path and takes the one typed, checked as a native dialog would check the choice. A table
// exported to CSV, an .sql file opened in the editor and a CSV file imported into a table,
// each through the dialog, with the files and the table checked; and the interface speaks
// Linux: no macOS key glyphs in what it shows.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startPostgres } from './postgres.mjs';
import { answerPathDialog, callBound, openPage, screenshot, workspaceStorage } from './ui-helpers.mjs';

let pg;
let brume;
let browser;
let conn;

before(async () => {
  [pg, brume, browser] = await Promise.all([startPostgres(), startBrume(), launchChromium()]);
  await pg.sql(`
    CREATE TABLE items (id int PRIMARY KEY, name text, note text);
    INSERT INTO items VALUES (1, 'pen', 'blue, fine'), (2, 'ink', NULL), (3, 'nib', 'say "hi"');
    CREATE TABLE people (id int PRIMARY KEY, name text NOT NULL, city text);`);
  const { page } = await openPage(browser, brume);
  conn = await callBound(page, 'ConnectionService', 'SaveConnection', [pg.connection({ name: 'stock', protection: 'open' })]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await pg?.stop();
});

async function openTable(table) {
  const tab = { id: 't1', kind: 'table', sessionKey: `conn:${conn.id}`, database: 'postgres', schema: 'public', table, view: 'data' };
  const opened = await openPage(browser, brume, { storage: workspaceStorage(tab.sessionKey, [tab]) });
  await opened.page.getByRole('grid').waitFor();
  return opened;
}

async function ioMenu(page, item) {
  await page.getByRole('button', { name: 'Import / Export…' }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

// Every text and label the page shows, tooltips and placeholders included.
const shownTexts = (page) =>
  page.evaluate(() => {
    const out = [document.body.innerText];
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
      for (const a of ['title', 'aria-label', 'placeholder']) if (el.getAttribute(a)) out.push(el.getAttribute(a));
    }
    for (const el of document.querySelectorAll('.cm-placeholder')) out.push(el.textContent);
    return out.join('\n');
  });

test('a table exports to CSV at the path typed in the path dialog', async () => {
  const { page, errors } = await openTable('items');
  await ioMenu(page, 'Export table as CSV');
  const field = page.locator('#path-dialog-field');
  await field.waitFor();
  const dialog = page.getByRole('dialog').filter({ has: field });
  assert.match(await field.inputValue(), /^\/.*\/items\.csv$/);
  await screenshot(page, 'headless-path-dialog-save');

  // A folder that does not exist is refused as a native dialog would, and the dialog stays.
  const target = path.join(brume.home, 'items.csv');
  await field.fill(path.join(brume.home, 'missing', 'items.csv'));
  await field.press('Enter');
  await dialog.getByRole('alert').filter({ hasText: `No folder ${path.join(brume.home, 'missing')}.` }).waitFor();
  assert.equal(await field.inputValue(), path.join(brume.home, 'missing', 'items.csv'));

  await field.fill(target);
  await field.press('Enter');
  await page.getByRole('status').filter({ hasText: 'Exported items' }).waitFor();
  assert.equal(await readFile(target, 'utf8'), 'id,name,note\n1,pen,"blue, fine"\n2,ink,\n3,nib,"say ""hi"""\n');

  // Saving over the file asks first: the same path again replaces it.
  await pg.sql("UPDATE items SET name = 'quill' WHERE id = 1");
  await ioMenu(page, 'Export table as CSV');
  await field.waitFor();
  await field.fill(target);
  await field.press('Enter');
  await dialog.getByRole('alert').filter({ hasText: 'items.csv already exists. Save again to replace it.' }).waitFor();
  assert.match(await readFile(target, 'utf8'), /1,pen,/);
  await field.press('Enter');
  await page.getByRole('status').filter({ hasText: 'Exported items' }).nth(1).waitFor();
  assert.match(await readFile(target, 'utf8'), /1,quill,/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Open .sql File… reads the file typed in the path dialog into the editor', async () => {
  const file = path.join(brume.home, 'report.sql');
  await writeFile(file, 'SELECT name FROM items ORDER BY id;\n');
  await writeFile(path.join(brume.home, 'report.csv'), 'not sql\n');
  const tab = { id: 'q1', kind: 'query', sessionKey: `conn:${conn.id}`, database: 'postgres', title: 'Query 1', sql: '' };
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(tab.sessionKey, [tab], 'q1') });
  await page.locator('[data-tab-pane="q1"] .cm-content').waitFor();
  await page.getByRole('button', { name: 'Open .sql File…' }).click();
  const field = page.locator('#path-dialog-field');
  await field.waitFor();
  const dialog = page.getByRole('dialog').filter({ has: field });
  assert.equal((await dialog.getByRole('heading').textContent()).trim(), 'Import SQL File');
  assert.match(await dialog.textContent(), /SQL Files \(\*\.sql, \*\.txt\)/);
  // The dialog's filter holds: a CSV file is not offered as SQL.
  await field.fill(path.join(brume.home, 'report.csv'));
  await field.press('Enter');
  await dialog.getByRole('alert').filter({ hasText: 'Choose a file of the kind asked for: SQL Files (*.sql, *.txt).' }).waitFor();
  await screenshot(page, 'headless-path-dialog-open');
  await answerPathDialog(page, file);
  await page.locator('.cm-content').filter({ hasText: 'SELECT name FROM items ORDER BY id;' }).waitFor();
  assert.doesNotMatch(await shownTexts(page), /[⌘⌥⇧⌃]/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a CSV file typed in the path dialog imports into the table', async () => {
  const file = path.join(brume.home, 'people.csv');
  await writeFile(file, '\uFEFFID, Name ,extra,City\n1,Ada,x,London\n2,Grace,y,NULL\n3,Linus,z\n');
  const { page, errors } = await openTable('people');
  await ioMenu(page, 'Import CSV into table…');
  const { title, suggested } = await answerPathDialog(page, file);
  assert.equal(title, 'Import CSV into people');
  assert.match(suggested, /\/$/);
  const preview = page.getByRole('dialog').filter({ hasText: 'Import CSV into people' });
  await preview.waitFor();
  assert.match(await preview.textContent(), /Matched columns \(3\)/);
  assert.match(await preview.textContent(), /extra/);
  await preview.getByRole('button', { name: 'Import 3 Rows' }).click();
  await preview.waitFor({ state: 'detached' });
  await page.locator('[role="grid"] [data-c="1"]').filter({ hasText: 'Linus' }).waitFor();
  assert.equal(await pg.sql("SELECT string_agg(id || ':' || name || ':' || coalesce(city, '-'), ' ' ORDER BY id) FROM people"), '1:Ada:London 2:Grace:- 3:Linus:-');
  // The page speaks Linux: no macOS key glyph in any text, tooltip or placeholder.
  assert.doesNotMatch(await shownTexts(page), /[⌘⌥⇧⌃]/);
  await page.keyboard.press('Control+k');
  await page.getByRole('dialog').or(page.getByTestId('palette-backdrop')).first().waitFor();
  await page.getByPlaceholder(/^Search /).fill('stock');
  await page.locator('[cmdk-item]').first().filter({ hasText: 'Connect to stock' }).waitFor();
  const palette = await shownTexts(page);
  assert.doesNotMatch(palette, /[⌘⌥⇧⌃]|macOS/);
  assert.deepEqual(errors, []);
  await page.close();
});
