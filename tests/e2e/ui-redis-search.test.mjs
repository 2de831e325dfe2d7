// Redis and MongoDB as a new user finds them: a connection made in the form from the default
// engine tests fine against a plain server, a key search among 50,000 keys finds what matches
// without clicking "Load more", and a console script that writes answers its reads too.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { callBound, openConnectionsHome, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
let saved;

const raw = async (...args) => {
  const r = await run('redis-cli', ['-h', servers.redis.host, '-p', String(servers.redis.port), '--raw', ...args]);
  if (r.code !== 0) throw new Error(`redis-cli: ${r.stderr}`);
  return r.stdout.trim();
};

before(async () => {
  [servers, brume, browser] = await Promise.all([startServers(['redis', 'mongodb']), startBrume(), launchChromium()]);
  // 50,011 keys in database 3: 50,000 fillers, six big:* keys, greeting and a few users.
  const script = [];
  for (let i = 0; i < 50_000; i++) script.push(`SET filler:${i} v`);
  for (let i = 1; i <= 6; i++) script.push(`SET big:${i} x`);
  for (let i = 1; i <= 4; i++) script.push(`SET user:1999${i} u`);
  script.push('SET greeting hello');
  const file = path.join(os.tmpdir(), `brume-redis-keys-${process.pid}.txt`);
  fs.writeFileSync(file, script.join('\n') + '\n');
  const load = await run('sh', ['-c', `redis-cli -h ${servers.redis.host} -p ${servers.redis.port} -n 3 < ${file} > /dev/null`]);
  fs.rmSync(file);
  assert.equal(load.code, 0, load.stderr);
  assert.equal(await raw('-n', '3', 'DBSIZE'), '50011');
  const { page } = await openPage(browser, brume);
  saved = await callBound(page, 'ConnectionService', 'SaveConnection', [
    {
      id: '', name: 'big cache', kind: 'redis', env: 'local', host: servers.redis.host, port: servers.redis.port, user: '', password: '',
      database: '3', filePath: '', sslMode: 'disable', tls: {},
      ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
      params: '', srv: false, protection: 'open', groupName: '', color: '', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
    },
  ]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
});

// Switched to from the form's default engine (PostgreSQL, TLS "prefer"), each tests fine in plain.
for (const c of [
  { engine: 'Redis', server: () => servers.redis, fill: async () => {} },
  { engine: 'MongoDB', server: () => servers.mongodb, fill: async (form) => form.getByLabel('Options', { exact: true }).fill('directConnection=true') },
]) {
  test(`a ${c.engine} connection made in the form from the default engine tests fine against a plain server`, async () => {
    const { page, errors } = await openPage(browser, brume);
    await openConnectionsHome(page);
    await page.getByRole('button', { name: 'New Connection' }).first().click();
    const form = page.getByRole('dialog');
    await form.getByRole('group', { name: 'Database engine' }).getByRole('button', { name: c.engine }).click();
    await form.getByLabel('Name', { exact: true }).fill(`${c.engine} plain`);
    await form.getByLabel('Host', { exact: true }).fill(c.server().host);
    await form.getByLabel('Port', { exact: true }).fill(String(c.server().port));
    await c.fill(form);
    await form.getByRole('button', { name: 'Test', exact: true }).click();
    await form.getByText('Connected successfully').waitFor({ timeout: 20_000 });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('a pattern among 50,000 keys is searched to the end by itself; an exact name is found at once', async () => {
  const key = `conn:${saved.id}`;
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(key) });
  const tree = page.getByRole('tree', { name: 'Keys' });
  await tree.getByRole('treeitem').first().waitFor({ timeout: 20_000 });
  const pattern = page.getByLabel('Key pattern');

  await pattern.fill('big:*');
  await pattern.press('Enter');
  await tree.locator('[data-folder="big"]').waitFor({ timeout: 60_000 });
  // Until the whole database was searched (or the page is full) the search goes on by itself;
  // while it does, the folder's count says it counts only what was loaded.
  await waitFor(async () => (await tree.locator('[data-folder="big"]').textContent()) === 'big6', 60_000);
  assert.equal(await page.locator('[data-key-count]').textContent(), '6 of 50,011 keys');
  assert.equal(await page.locator('[data-scan-progress]').count(), 0);
  assert.equal(await page.getByText('No matching keys').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Load more keys…' }).count(), 0);
  await tree.locator('[data-folder="big"]').click();
  await screenshot(page, 'redis-search-big');

  await pattern.fill('greeting');
  await pattern.press('Enter');
  await tree.locator('[data-key="greeting"]').waitFor({ timeout: 20_000 });
  assert.equal(await page.locator('[data-key-count]').textContent(), '1 of 50,011 keys');

  await pattern.fill('user:1999*');
  await pattern.press('Enter');
  await waitFor(async () => (await page.locator('[data-key-count]').textContent()) === '4 of 50,011 keys', 60_000);
  await screenshot(page, 'redis-search-users');
  assert.deepEqual(errors, []);
  await page.close();
});

test('Run All answers every command of a script that writes, reads included, in order', async () => {
  await raw('-n', '3', 'SET', 'a', '5');
  const key = `conn:${saved.id}`;
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(key) });
  await page.locator('[data-redis-browser]').getByRole('button', { name: /^New Console/ }).click();
  const editor = page.locator('.cm-content').first();
  await editor.click();
  await page.keyboard.type('GET a\nINCR a\nGET nosuch\n');
  await page.getByRole('button', { name: 'Run All' }).click();
  const chips = page.getByRole('button', { name: /^\d·/ });
  await waitFor(async () => (await chips.count()) === 3, 20_000);
  assert.deepEqual(await chips.allTextContents(), ['1·GET', '2·INCR', '3·GET']);
  assert.equal(await page.locator('[data-reply]').textContent(), '(nil)');
  await chips.nth(0).click();
  assert.equal(await page.locator('[data-reply]').textContent(), '5');
  await chips.nth(1).click();
  assert.equal(await page.locator('[data-reply]').textContent(), '(integer) 6');
  await screenshot(page, 'redis-console-run-all');

  // A typo fails with its line before anything runs.
  await editor.click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('INCR a\nGETT a\n');
  await page.getByRole('button', { name: 'Run All' }).click();
  await page.getByText("line 2: unknown command 'GETT'").waitFor({ timeout: 20_000 });
  assert.equal(await raw('-n', '3', 'GET', 'a'), '6');
  assert.deepEqual(errors, []);
  await page.close();
});
