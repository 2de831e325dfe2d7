// The Redis screens in headless Chromium against the real program and a real redis-server,
// as a new user works: browse keys by pattern, open a hash and edit a field through the
// write review, change a TTL, run commands in the console (completion, history with the
// arrow keys), then revert the edit in the Changes tab.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { callBound, openPage, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
const conns = {};

// redis-cli on the test server: what another client sees.
async function cli(...args) {
  const r = await run('redis-cli', ['-h', servers.redis.host, '-p', String(servers.redis.port), '--no-raw', ...args]);
  if (r.code !== 0) throw new Error(`redis-cli: ${r.stderr}`);
  return r.stdout.trim();
}
const raw = async (...args) => {
  const r = await run('redis-cli', ['-h', servers.redis.host, '-p', String(servers.redis.port), '--raw', ...args]);
  return r.stdout.trim();
};

const connection = (name, protection, database) => ({
  id: '', name, kind: 'redis', env: protection === 'open' ? 'local' : 'staging', host: servers.redis.host, port: servers.redis.port,
  user: '', password: '', database, filePath: '', sslMode: 'disable', tls: {},
  ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
  params: '', srv: false, protection, groupName: '', color: 'rose', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
});

before(async () => {
  [servers, brume, browser] = await Promise.all([startServers(['redis']), startBrume(), launchChromium()]);
  for (const db of ['0', '1']) {
    await raw('-n', db, 'HSET', 'user:1', 'name', 'Ada', 'email', 'ada@example.com', 'born', '1815');
    await raw('-n', db, 'HSET', 'user:2', 'name', 'Grace', 'email', 'grace@example.com');
    await raw('-n', db, 'SET', 'user:2:session', 'tok-93', 'EX', '3600');
    await raw('-n', db, 'SET', 'greeting', 'hello world');
    await raw('-n', db, 'RPUSH', 'queue:jobs', 'resize', 'encode', 'upload');
    await raw('-n', db, 'ZADD', 'board', '42', 'ada', '17', 'grace');
    await raw('-n', db, 'SADD', 'tags', 'red', 'green');
    await raw('-n', db, 'XADD', 'events', '*', 'kind', 'login', 'user', 'ada');
  }
  const { page } = await openPage(browser, brume);
  conns.confirm = await callBound(page, 'ConnectionService', 'SaveConnection', [connection('cache-staging', 'confirm', '1')]);
  conns.open = await callBound(page, 'ConnectionService', 'SaveConnection', [connection('cache-local', 'open', '0')]);
  await page.close();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
});

const review = (page) => page.getByRole('dialog').filter({ hasText: /^Review (changes|revert)/ });

async function applyReview(page) {
  const dialog = review(page);
  await dialog.waitFor({ timeout: 30_000 }).catch(async (err) => {
    await screenshot(page, 'debug-review');
    throw err;
  });
  await dialog.getByRole('button', { name: /^(Apply|Revert)/ }).click();
  await dialog.waitFor({ state: 'detached' });
}

test('browse by pattern, edit a hash field and a TTL through the review, revert in Changes', async () => {
  const key = `conn:${conns.confirm.id}`;
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(key) });
  const tree = page.getByRole('tree', { name: 'Keys' });
  await tree.locator('[data-folder="user"]').waitFor();
  assert.match(await page.locator('[data-key-count]').textContent(), /^8 keys$/);

  // A pattern narrows the scan; the tree splits at ":".
  const pattern = page.getByLabel('Key pattern');
  await pattern.fill('user:*');
  await pattern.press('Enter');
  await waitFor(async () => (await page.locator('[data-key-count]').textContent()) === '3 of 8 keys');
  assert.equal(await tree.locator('[data-folder="user"]').textContent(), 'user3');
  await tree.locator('[data-folder="user"]').click();
  await tree.locator('[data-folder="user:2"]').click();
  assert.deepEqual(await tree.getByRole('treeitem').evaluateAll((els) => els.map((e) => e.textContent)), ['user3', '21', 'STRsession59m', 'HASH1', 'HASH2']);
  await screenshot(page, 'redis-browser-pattern');

  // The hash opens in a key tab.
  await tree.locator('[data-key="user:1"]').click();
  const fields = page.locator('tr[data-field]');
  await waitFor(async () => (await fields.count()) === 3);
  assert.match(await page.getByRole('columnheader').first().textContent(), /Field \(3\)/);

  // Edit a field: the confirm connection shows the review first; nothing is written before Apply.
  const row = page.locator('tr[data-field="name"]');
  await row.hover();
  await row.getByRole('button', { name: 'Edit Field' }).click();
  const input = page.getByLabel('Value of name');
  await input.fill('Ada Lovelace');
  await input.press('Enter');
  const dialog = review(page);
  await dialog.waitFor();
  // The review shows the field the edit changes, before and after, not the whole hash.
  assert.match(await dialog.textContent(), /UPDATEuser:1· 1 key can undokey=user:1nameAda→Ada Lovelace/);
  await dialog.getByRole('button', { name: 'Show command' }).click();
  await waitFor(async () => (await dialog.textContent()).includes('HSET user:1 name "Ada Lovelace"'));
  assert.equal(await raw('-n', '1', 'HGET', 'user:1', 'name'), 'Ada');
  await screenshot(page, 'redis-hash-review');
  await applyReview(page);
  await waitFor(async () => (await row.locator('td').nth(1).textContent()) === 'Ada Lovelace');
  assert.equal(await raw('-n', '1', 'HGET', 'user:1', 'name'), 'Ada Lovelace');
  await screenshot(page, 'redis-hash-edited');

  // A TTL through the header's expiry form.
  await page.getByRole('button', { name: 'TTL: No expiry' }).click();
  const ttl = page.getByLabel('TTL seconds');
  await ttl.pressSequentially('12a0.5');
  assert.equal(await ttl.inputValue(), '1205');
  await ttl.fill('900');
  await ttl.press('Enter');
  // The review says the time to live before and after.
  await review(page).waitFor();
  assert.match(await review(page).textContent(), /key=user:1ttlno expiry→15m 0s/);
  await screenshot(page, 'redis-ttl-review');
  await applyReview(page);
  await page.getByRole('button', { name: /^TTL: 1[45]m / }).waitFor();
  const left = Number(await raw('-n', '1', 'TTL', 'user:1'));
  assert.ok(left > 800 && left <= 900, `TTL ${left}`);
  await screenshot(page, 'redis-ttl-set');

  // The Changes tab reverts the field edit (the TTL change stays).
  await page.getByRole('button', { name: 'Changes' }).click();
  const entries = page.getByRole('listbox', { name: 'Changes' }).getByRole('option');
  await waitFor(async () => (await entries.count()) === 2);
  assert.deepEqual(await entries.locator('.font-mono').allTextContents(), ['UPDATE user:1 · 1 key', 'UPDATE user:1 · 1 key']);
  const entry = entries.filter({ hasText: 'grid · #1' });
  await entry.click();
  await page.getByText('HSET user:1 name "Ada Lovelace"').waitFor();
  await page.locator('[data-change-detail]').getByRole('button', { name: 'Copy Commands' }).waitFor();
  await entry.getByRole('button', { name: 'Revert' }).click();
  await screenshot(page, 'redis-revert-review');
  await applyReview(page);
  await waitFor(async () => (await raw('-n', '1', 'HGET', 'user:1', 'name')) === 'Ada');
  // The key is back as it was before the edit, without the expiry it had then.
  assert.equal(await raw('-n', '1', 'TTL', 'user:1'), '-1');
  assert.equal(await raw('-n', '1', 'HGET', 'user:1', 'email'), 'ada@example.com');
  await screenshot(page, 'redis-changes-reverted');
  assert.deepEqual(errors, []);
  await page.close();
});

// A console on the open connection (db0) or another, its editor focused.
async function openConsole(conn = conns.open) {
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(`conn:${conn.id}`) });
  await page.getByRole('tree', { name: 'Keys' }).locator('[data-folder="user"]').waitFor();
  await page.locator('[data-redis-browser]').getByRole('button', { name: /^New Console/ }).click();
  const editor = page.locator('.cm-content').first();
  await editor.waitFor();
  await editor.click();
  return { page, errors, editor };
}

test('the console runs lines, completes commands and recalls history', async () => {
  const { page, errors, editor } = await openConsole();

  // Completion of command names from the server's list.
  await page.keyboard.type('HGETA');
  await page.keyboard.press('Control+Space');
  const option = page.locator('.cm-tooltip-autocomplete li').filter({ hasText: 'HGETALL' });
  await option.first().waitFor();
  await screenshot(page, 'redis-console-completion');
  await page.keyboard.press('Enter');
  await page.keyboard.type('user:2');
  await page.keyboard.press('Control+Enter');
  const reply = page.locator('[data-reply]');
  await waitFor(async () => (await reply.textContent()).includes('Grace')).catch(async (err) => {
    await screenshot(page, 'debug-console');
    throw err;
  });
  assert.match(await page.locator('[data-reply-head]').textContent(), /HGETALL·/);

  // Two reads: one chip each, the last selected.
  await page.keyboard.press('End');
  await page.keyboard.type('\nGET greeting\nGET missing');
  await page.getByRole('button', { name: 'Run All' }).click();
  await page.locator('[data-chip="3"]').waitFor();
  assert.deepEqual(await page.locator('[data-chip]').allTextContents(), ['1·HGETALL', '2·GET', '3·GET']);
  assert.equal((await reply.textContent()).trim(), '(nil)');
  await page.locator('[data-chip="2"]').click();
  assert.equal((await reply.textContent()).trim(), 'hello world');
  await screenshot(page, 'redis-console-replies');

  // A write on an open connection runs at once and is recorded.
  await editor.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('\nINCR visits');
  await page.keyboard.press('Control+Enter');
  await waitFor(async () => (await reply.textContent()).trim() === '(integer) 1');
  assert.equal(await raw('-n', '0', 'GET', 'visits'), '1');

  // A refused command shows the server's error.
  await page.keyboard.press('Control+End');
  await page.keyboard.type('\nAUTH nobody hunter2');
  await page.keyboard.press('Control+Enter');
  await waitFor(async () => /WRONGPASS|ERR/.test(await reply.textContent()));

  // History: ⌘Y (Ctrl+Y here) opens it; arrows move, Enter puts the entry into the console.
  await page.getByRole('button', { name: /^Command History/ }).click();
  const panel = page.getByRole('complementary', { name: 'Query History' }).or(page.locator('[aria-label="Query History"]'));
  await panel.first().waitFor();
  const entries = page.getByRole('listbox', { name: 'History entries' }).getByRole('option');
  await waitFor(async () => (await entries.count()) >= 4);
  const texts = await entries.allTextContents();
  assert.ok(texts[0].includes('AUTH nobody ***'), texts[0]);
  assert.ok(!texts.join('\n').includes('hunter2'));
  const search = page.getByPlaceholder('Search SQL, connection, database…');
  await search.click();
  await search.press('ArrowDown');
  await search.press('ArrowDown');
  await search.press('Enter');
  await waitFor(async () => (await editor.textContent()).endsWith('INCR visits'));
  await screenshot(page, 'redis-console-history');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a script on a confirm connection: each command reviewed and logged with its own values, replies as given', async () => {
  const { page, errors } = await openConsole(conns.confirm);
  await page.keyboard.type('SET wd2:new 42\nINCR wd2:new');
  await page.getByRole('button', { name: 'Run All' }).click();
  const dialog = review(page);
  await dialog.waitFor();
  const cards = dialog.locator('[data-statement]');
  await waitFor(async () => (await cards.count()) === 2);
  assert.match(await cards.nth(0).textContent(), /^INSERTwd2:new· 1 key can undokey=wd2:new.*value42$/);
  assert.match(await cards.nth(1).textContent(), /^UPDATEwd2:new· 1 key can undokey=wd2:newvalue42→43/);
  await screenshot(page, 'redis-script-review');
  await applyReview(page);
  const reply = page.locator('[data-reply]');
  await waitFor(async () => (await reply.textContent()).trim() === '(integer) 43');
  await page.locator('[data-chip="1"]').click();
  assert.equal((await reply.textContent()).trim(), 'OK');
  assert.equal(await raw('-n', '1', 'GET', 'wd2:new'), '43');

  // The change log keeps each command with its own before and after.
  await page.getByRole('button', { name: 'Changes' }).click();
  const entries = page.getByRole('listbox', { name: 'Changes' }).getByRole('option');
  const entry = entries.filter({ hasText: 'INSERT wd2:new' });
  await entry.click();
  const detail = page.locator('[data-change-detail]');
  await waitFor(async () => (await detail.locator('[data-statement]').count()) === 2);
  assert.match(await detail.locator('[data-statement]').nth(1).textContent(), /UPDATEwd2:new.*value42→43/);
  await screenshot(page, 'redis-script-logged');
  assert.deepEqual(errors, []);
  await page.close();
});

test('every type opens in its editor; an open connection writes at once', async () => {
  const key = `conn:${conns.open.id}`;
  const { page, errors } = await openPage(browser, brume, { storage: workspaceStorage(key) });
  const tree = page.getByRole('tree', { name: 'Keys' });
  await tree.locator('[data-key="board"]').waitFor();

  await tree.locator('[data-key="greeting"]').click();
  await page.getByText('Edit value and press Ctrl+S to save (preserves TTL)').waitFor();
  await screenshot(page, 'redis-string');

  await tree.locator('[data-folder="queue"]').click();
  await tree.locator('[data-key="queue:jobs"]').click();
  await page.getByRole('columnheader', { name: 'Value (3)' }).waitFor();
  await screenshot(page, 'redis-list');

  await tree.locator('[data-key="board"]').click();
  await page.getByLabel('Member', { exact: true }).fill('linus');
  await page.getByLabel('Score', { exact: true }).fill('30');
  await page.getByRole('button', { name: 'ZADD' }).click();
  await page.getByRole('columnheader', { name: 'Member (3)' }).waitFor();
  assert.equal(await raw('-n', '0', 'ZSCORE', 'board', 'linus'), '30');
  assert.deepEqual(await page.locator('tbody tr:visible').evaluateAll((rows) => rows.map((r) => r.textContent)), ['1grace17', '2linus30', '3ada42']);
  await screenshot(page, 'redis-zset');

  // A score the server refuses is a failure, not a save.
  await page.getByLabel('Member', { exact: true }).fill('bad');
  await page.getByLabel('Score', { exact: true }).fill('abc');
  await page.getByRole('button', { name: 'ZADD' }).click();
  await page.getByText('Command failed').waitFor();
  assert.equal(await raw('-n', '0', 'ZSCORE', 'board', 'bad'), '');

  await tree.locator('[data-key="events"]').click();
  await page.getByRole('columnheader', { name: 'Entry ID (1)' }).waitFor();
  await screenshot(page, 'redis-stream');

  // A new sorted set with a blank score and a TTL; its tab opens.
  await page.locator('[data-redis-browser]').getByRole('button', { name: 'New Key' }).click();
  const dialog = page.getByRole('dialog').filter({ hasText: 'New Redis Key' });
  await dialog.getByLabel('Key', { exact: true }).fill('leaders:week');
  await dialog.getByLabel('Type').selectOption('zset');
  await dialog.getByLabel('Initial score').fill('');
  await dialog.getByLabel('Initial member').fill('ada');
  await dialog.getByLabel('TTL (seconds, optional)').pressSequentially('9x0');
  await screenshot(page, 'redis-new-key');
  const created = Date.now();
  await dialog.getByRole('button', { name: 'Create Key' }).click();
  await dialog.waitFor({ state: 'detached' });
  const ttlButton = page.getByRole('button', { name: /^TTL: (1m )?\d+s$/ });
  await ttlButton.waitFor();
  assert.equal(await raw('-n', '0', 'ZSCORE', 'leaders:week', 'ada'), '0');
  // The key expires 90 s after it was made: what is left is 90 s less the time since, however
  // slow the machine.
  const ttl = Number(await raw('-n', '0', 'TTL', 'leaders:week'));
  const [, minutes, seconds] = (await ttlButton.textContent()).match(/^TTL: (?:(\d+)m )?(\d+)s$/);
  const shown = Number(minutes ?? 0) * 60 + Number(seconds);
  const since = Math.ceil((Date.now() - created) / 1000);
  for (const [what, value] of [['TTL', ttl], ['shown TTL', shown]]) {
    assert.ok(value <= 90 && value >= 90 - since - 1, `${what} ${value} s, ${since} s after the key was made`);
  }

  // Deleting from the key tab asks first, then closes the tab.
  assert.equal(await page.getByRole('tab').filter({ hasText: 'leaders:week' }).count(), 1);
  await page.getByRole('button', { name: 'Delete Key' }).click();
  await page.getByRole('dialog').filter({ hasText: 'Delete key “leaders:week”?' }).getByRole('button', { name: 'Delete Key' }).click();
  await waitFor(async () => (await page.getByRole('tab').filter({ hasText: 'leaders:week' }).count()) === 0);
  await waitFor(async () => (await raw('-n', '0', 'EXISTS', 'leaders:week')) === '0');
  await tree.locator('[data-key="leaders:week"]').waitFor({ state: 'detached' });

  // The server's clients, this program's own connection among them.
  await page.locator('[data-redis-browser]').getByRole('button', { name: 'Active Clients' }).click();
  await page.getByText('client|list').first().waitFor();
  await screenshot(page, 'redis-active-clients');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a console reply of 80,000 members shows its lines in view and reaches the last by scrolling', async () => {
  await raw('-n', '0', 'EVAL', "for i = 1, 80000 do redis.call('SADD', KEYS[1], 'member:' .. i) end", '1', 'big:members');
  // Set order is the server's: the member redis-cli shows last is the one the reply ends with.
  const last = (await raw('-n', '0', 'SMEMBERS', 'big:members')).split('\n').at(-1);
  const { page, errors } = await openConsole();
  await page.keyboard.type('SMEMBERS big:members');
  await page.keyboard.press('Control+Enter');
  const reply = page.locator('[data-reply]');
  await reply.locator('[data-reply-lines="80000"]').waitFor({ timeout: 60_000 }).catch(async (err) => {
    await screenshot(page, 'debug-console-large');
    throw err;
  });
  // The lines in view are one block of text.
  const drawn = await reply.locator('[data-lines-from]').evaluate((el) => el.textContent.split('\n').length);
  assert.ok(drawn > 0 && drawn < 500, `${drawn} lines drawn`);
  await reply.evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  const end = reply.locator('[data-lines-to="80000"]');
  await end.waitFor();
  const lastLine = (await end.textContent()).split('\n').at(-1);
  assert.ok(lastLine.endsWith(`"${last}"`), lastLine);
  // Where the last line is drawn: the box of its text, which must be inside the reply's.
  const line = await end.evaluate((el) => {
    const text = el.firstChild;
    const range = document.createRange();
    range.setStart(text, text.length - text.textContent.split('\n').at(-1).length);
    range.setEnd(text, text.length);
    const r = range.getBoundingClientRect();
    return { y: r.y, height: r.height };
  });
  const box = await reply.boundingBox();
  assert.ok(line.height > 0 && line.y >= box.y && line.y + line.height <= box.y + box.height, `last line at ${line.y}, reply ${box.y}–${box.y + box.height}`);
  await screenshot(page, 'redis-console-large-reply');
  assert.deepEqual(errors, []);
  await page.close();
});
