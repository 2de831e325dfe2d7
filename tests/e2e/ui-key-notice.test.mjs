// Key custody as a person meets it: saved passwords, then a start on which the key file is
// no longer the key; the window says once what happened.
import assert from 'node:assert/strict';
import { mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { callBound, frameMark, openPage, screenshot, waitForAnswer } from './ui-helpers.mjs';

let browser;
let data;

before(async () => {
  browser = await launchChromium();
  data = await mkdtemp(path.join(tmpdir(), 'brume-key-'));
});

after(async () => {
  await browser?.close();
  await rm(data, { recursive: true, force: true });
});

const connection = (name, password) => ({
  id: '', name, kind: 'postgres', env: 'local', host: '127.0.0.1', port: 5432, user: 'app', password,
  database: 'app', filePath: '', sslMode: '', ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
});

test('a replaced key is told once, with the passwords lost and where the old key file went', async () => {
  const first = await startBrume({ env: { BRUME_HOME: data } });
  try {
    const opened = await openPage(browser, first);
    const { page } = opened;
    await callBound(page, 'ConnectionService', 'SaveConnection', [connection('Orders', 's3cret')]);
    await callBound(page, 'ConnectionService', 'SaveConnection', [connection('Billing', 'hunter2')]);
    // A start without a change says nothing: nothing shows once the page has its answer.
    const mark = frameMark(opened);
    await page.reload();
    await page.waitForSelector('nav[aria-label="Workspaces"]');
    await waitForAnswer(opened, 'ConnectionService', 'TakeKeyNotice', mark);
    assert.equal(await page.getByRole('alert').count(), 0);
    await page.close();
  } finally {
    await first.stop();
  }

  await writeFile(path.join(data, '.secret-key'), 'not a key\n');
  const second = await startBrume({ env: { BRUME_HOME: data } });
  try {
    const opened = await openPage(browser, second);
    const { page, errors } = opened;
    const alert = page.getByRole('alert').filter({ hasText: 'The encryption key of saved passwords changed' });
    await alert.waitFor();
    const aside = (await readdir(data)).find((f) => f.startsWith('.secret-key.invalid-'));
    assert.ok(aside, 'the old key file is kept');
    const text = await alert.innerText();
    assert.match(text, /2 saved passwords can no longer be read/);
    assert.ok(text.includes(path.join(data, aside)), text);
    await screenshot(page, 'key-notice');

    // Once per run: a reload of the window does not repeat it.
    const mark = frameMark(opened);
    await page.reload();
    await page.waitForSelector('nav[aria-label="Workspaces"]');
    await waitForAnswer(opened, 'ConnectionService', 'TakeKeyNotice', mark);
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await second.stop();
  }
});
