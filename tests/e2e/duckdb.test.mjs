// A DuckDB file connection from the page: saved, connected and paged through the real program
// over its bridge, with the DuckDB stand-in built from the DuckDB library as the program.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium, methodId, startBrume } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.BRUME_BUILD ?? path.resolve(here, '../../build');
const standIn = path.join(build, 'tests/duckdb/duckdb');

let folder;
let browser;

before(async () => {
  folder = await mkdtemp(path.join(tmpdir(), 'brume-e2e-duckdb-'));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await rm(folder, { recursive: true, force: true });
});

// Calls bound methods from the page, as the interface does; each answer in order.
async function callFromPage(page, calls) {
  return page.evaluate(async (calls) => {
    const ws = new WebSocket(`ws://${location.host}/bridge`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('socket refused'));
    });
    const answers = [];
    let id = 0;
    for (const [method, args] of calls) {
      const sent = ++id;
      answers.push(
        await new Promise((resolve) => {
          const onMessage = (m) => {
            const frame = JSON.parse(m.data);
            if (frame.id !== sent) return;
            ws.removeEventListener('message', onMessage);
            resolve(frame);
          };
          ws.addEventListener('message', onMessage);
          ws.send(JSON.stringify({ id: sent, method, args }));
        }),
      );
    }
    ws.close();
    return answers;
  }, calls);
}

// Saves a DuckDB connection from the page; its id.
async function save(page, name, filePath) {
  const [saved] = await callFromPage(page, [
    [methodId('ConnectionService', 'SaveConnection'), [{ name, kind: 'duckdb', env: 'local', filePath }]],
  ]);
  assert.ok(saved.result?.id, JSON.stringify(saved));
  return saved.result.id;
}

test('a DuckDB file connection opens and pages a table', async () => {
  const brume = await startBrume({ env: { BRUME_DUCKDB: standIn } });
  try {
    const page = await browser.newPage();
    await page.goto(brume.url);
    const file = path.join(folder, 'shop.duckdb');
    const id = await save(page, 'Shop', file);
    const key = `conn:${id}`;
    const answers = await callFromPage(page, [
      [methodId('ClientService', 'Connect'), ['saved', id]],
      [
        methodId('ClientService', 'ExecuteQuery'),
        [key, '', "CREATE TABLE items AS SELECT i AS id, 'item ' || i AS name FROM range(1, 121) t(i)"],
      ],
      [methodId('ClientService', 'ListTables'), [key, '']],
      [methodId('ClientService', 'GetTableData'), [key, '', { table: 'items', page: 1, pageSize: 50 }]],
    ]);
    for (const a of answers) assert.ok(!('error' in a), JSON.stringify(a));
    const [connected, , tables, data] = answers.map((a) => a.result);
    assert.equal(connected.kind, 'duckdb');
    assert.equal(connected.database, 'shop');
    assert.match(connected.serverVersion, /^v\d/);
    assert.deepEqual(
      tables.map((t) => `${t.schema}.${t.name}`),
      ['main.items'],
    );
    assert.equal(data.rows.length, 50);
    assert.deepEqual(data.rows[0], ['51', 'item 51']);
    assert.equal(data.total, 120);
    assert.deepEqual(
      data.columns.map((c) => c.name),
      ['id', 'name'],
    );
    await page.close();
  } finally {
    const result = await brume.stop();
    assert.equal(result.code, 0, `brume ended with ${JSON.stringify(result)}`);
  }
});

test('without a DuckDB program the connection asks for the download', async () => {
  const brume = await startBrume({ env: { BRUME_DUCKDB: path.join(folder, 'no-such-program') } });
  try {
    const page = await browser.newPage();
    await page.goto(brume.url);
    const id = await save(page, 'Missing', path.join(folder, 'missing.duckdb'));
    const [connect] = await callFromPage(page, [[methodId('ClientService', 'Connect'), ['saved', id]]]);
    assert.match(connect.error ?? '', /brume:duckdb-missing DuckDB isn't installed yet/, JSON.stringify(connect));
    await page.close();
  } finally {
    const result = await brume.stop();
    assert.equal(result.code, 0, `brume ended with ${JSON.stringify(result)}`);
  }
});
