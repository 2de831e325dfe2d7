// Values as the back end writes them into its replies and the page reads them: every kind of
// text a database hands back, from real PostgreSQL and Redis servers, through the real
// program's WebSocket into headless Chromium, compared with what the servers hold.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { callBound } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
let page;
const sessions = {};

const blank = {
  id: '', env: 'local', user: '', password: '', filePath: '', sslMode: 'disable', tls: {}, params: '', srv: false,
  ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
  protection: 'open', groupName: '', color: 'sky', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
};

before(async () => {
  [servers, brume, browser] = await Promise.all([startServers(['postgres', 'redis']), startBrume(), launchChromium()]);
  page = await browser.newPage();
  await page.goto(brume.url);
  await page.waitForSelector('nav[aria-label="Workspaces"]');
  const { postgres: pg, redis } = servers;
  const save = (c) => callBound(page, 'ConnectionService', 'SaveConnection', [{ ...blank, ...c }]);
  const pgConn = await save({ name: 'values-pg', kind: 'postgres', host: pg.host, port: pg.port, user: pg.user, password: pg.password, database: 'postgres' });
  const redisConn = await save({ name: 'values-redis', kind: 'redis', host: redis.host, port: redis.port, database: '0' });
  sessions.pg = (await callBound(page, 'ClientService', 'Connect', ['saved', pgConn.id])).key;
  sessions.redis = (await callBound(page, 'ClientService', 'Connect', ['saved', redisConn.id])).key;
});

after(async () => {
  await page?.close();
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
});

// SQL for each value, and the text the page must read for it.
const CASES = [
  ['quote, backslash, slash', `$q$say "hi" \\ back / slash$q$`, 'say "hi" \\ back / slash'],
  ['every short escape', `E'\\b\\f\\n\\r\\t'`, '\b\f\n\r\t'],
  ['control characters', 'chr(1) || chr(27) || chr(31) || chr(127)', '\x01\x1b\x1f\x7f'],
  ['line and paragraph separators', 'chr(8232) || chr(8233)', '\u2028\u2029'],
  ['non-BMP and combining', `$q$😀 𝄞 é 漢$q$`, '😀 𝄞 é 漢'],
  ['empty', `''`, ''],
  ['null', 'NULL', null],
  ['large exact number', '123456789012345678901234567890.123456789::numeric::text', '123456789012345678901234567890.123456789'],
  ['beyond a double', '9223372036854775807::bigint::text', '9223372036854775807'],
  ['shortest double', '(0.1::float8 + 0.2::float8)::text', '0.30000000000000004'],
  ['binary', `'\\xdeadbeef00ff'::bytea::text`, '\\xdeadbeef00ff'],
  ['escapes in a long text', `repeat($q$"\\$q$ || chr(10), 400000)`, '"\\\n'.repeat(400_000)],
];

test('texts, numbers, nulls and binary of an editor result reach the page as the server holds them', async () => {
  const sql = `select n, v from (values ${CASES.map(([, expr], i) => `(${i}, (${expr})::text)`).join(', ')}) t(n, v) order by n`;
  const answer = await callBound(page, 'ClientService', 'ExecuteEditorQuery', [sessions.pg, 'postgres', sql, false]);
  const [result] = answer.results;
  assert.equal(result.error, '');
  assert.equal(result.rows.length, CASES.length);
  CASES.forEach(([name, , expected], i) => {
    assert.deepEqual(result.rows[i], [String(i), expected], name);
  });
  assert.ok(typeof answer.durationMs === 'number' && answer.durationMs >= 0);
});

test('nested JSON keeps its structure, its escapes and its exact numbers as text', async () => {
  const doc = '{"a": [1, {"b": "c\\"d\\\\e", "u": "\\u0001 😀"}], "big": 12345678901234567890.5, "none": null}';
  const sql = `select $q$${doc}$q$::jsonb::text, $q$${doc}$q$::json::text`;
  const answer = await callBound(page, 'ClientService', 'ExecuteEditorQuery', [sessions.pg, 'postgres', sql, false]);
  const [jsonb, json] = answer.results[0].rows[0];
  assert.equal(json, doc);
  assert.match(jsonb, /"big": 12345678901234567890\.5/);
  assert.deepEqual(JSON.parse(jsonb), JSON.parse(doc));
});

test('a console reply of binary and escaped values reads as redis-cli prints it', async () => {
  const { host, port } = servers.redis;
  const script =
    "redis.call('SET', 'bin', string.char(0, 1, 127, 128, 255, 34, 92, 10, 13, 9)); " +
    "redis.call('SET', 'utf8', 'é 😀 \"q\" \\\\'); " +
    "local odd = {1, 9, 10, 13, 27, 31, 127, 128, 255, 34, 92} " +
    "for i = 1, 3000 do redis.call('RPUSH', 'list', 'item \"' .. i .. '\" \\\\ ' .. string.char(odd[i % 11 + 1])) end";
  assert.equal((await run('redis-cli', ['-h', host, '-p', String(port), 'EVAL', script, '0'])).code, 0);
  const cli = async (command) =>
    (await run('redis-cli', ['-h', host, '-p', String(port), '--no-raw', ...command.split(' ')])).stdout.replace(/\n$/, '');
  // The console shows valid UTF-8 text as it reads, where redis-cli escapes it.
  const cases = [
    ['GET bin', await cli('GET bin')],
    ['LRANGE list 0 -1', await cli('LRANGE list 0 -1')],
    ['STRLEN bin', await cli('STRLEN bin')],
    ['GET utf8', 'é 😀 "q" \\'],
  ];
  for (const [command, expected] of cases) {
    const answer = await callBound(page, 'ClientService', 'RunRedis', [sessions.redis, '0', command]);
    assert.equal(answer.entryId, 0, command);
    assert.equal(answer.results.length, 1, command);
    assert.equal(answer.results[0].error, '', command);
    // An array of strings comes as its members, for the page to number and quote.
    const { value, items } = answer.results[0];
    assert.equal(items, command.startsWith('LRANGE'), command);
    const text = items ? value.split('\n').map((m, i) => `${i + 1}) "${m}"`).join('\n') : value;
    // redis-cli pads the numbers of a long list to one width; the console does not.
    const got = text.split('\n').map((l) => l.trimStart());
    const want = expected.split('\n').map((l) => l.trimStart());
    const differs = got.findIndex((line, i) => line !== want[i]);
    assert.equal(differs, -1, `${command}: line ${differs + 1} ${JSON.stringify(got[differs])}, redis-cli ${JSON.stringify(want[differs])}`);
    assert.equal(got.length, want.length, command);
  }
});
