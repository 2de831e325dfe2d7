// SSH tunnels in headless Chromium against the real program, a real OpenSSH server and a
// real PostgreSQL: a saved connection with SSH enabled asks to trust the unknown host key,
// connects through the tunnel and reads a table; after the server's key changes the
// changed-key prompt updates it; a rejected database password is asked for and saved.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { callBound, openPage, screenshot, waitFor } from './ui-helpers.mjs';

const build = process.env.BRUME_BUILD ?? path.resolve(import.meta.dirname, '../../build');

let servers;
let lines;
let info;
let brume;
let browser;
let home;
let conn;

// The fixture servers: one JSON line with their addresses, then one answer per command.
async function startServers() {
  const child = spawn(path.join(build, 'tests/support/brume_test_servers'), ['postgres', 'sshd'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const reader = createInterface({ input: child.stdout });
  const queue = [];
  const waiting = [];
  reader.on('line', (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)));
  const next = () => new Promise((resolve) => (queue.length ? resolve(queue.shift()) : waiting.push(resolve)));
  return { child, next };
}

const fingerprint = (keyLine) =>
  'SHA256:' + createHash('sha256').update(Buffer.from(keyLine.split(' ')[1], 'base64')).digest('base64').replace(/=+$/, '');

function pgConnection(name, password) {
  const pg = info.postgres;
  const ssh = info.sshd;
  return {
    id: '', name, kind: 'postgres', env: 'local', host: pg.host, port: pg.port, user: pg.user, password, database: 'postgres', filePath: '',
    sslMode: 'disable', tls: {}, ssh: { enabled: true, host: ssh.host, port: ssh.port, user: ssh.user, auth: 'password', password: ssh.password, keyPath: '', passphrase: '' },
    params: '', srv: false, protection: '', groupName: '', color: 'sky', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
  };
}

before(async () => {
  const s = await startServers();
  servers = s.child;
  lines = s.next;
  info = JSON.parse(await lines());
  const pg = info.postgres;
  const psql = await run('/usr/bin/psql', [`host=${pg.host} port=${pg.port} user=${pg.user} password=${pg.password} dbname=postgres`, '-c',
    "CREATE TABLE harbours (id int PRIMARY KEY, name text); INSERT INTO harbours VALUES (1, 'Brest'), (2, 'Lorient'), (3, 'Saint-Malo');"]);
  assert.equal(psql.code, 0, psql.stderr);
  home = await mkdtemp(path.join(tmpdir(), 'brume-e2e-home-'));
  await mkdir(path.join(home, '.ssh'), { recursive: true });
  brume = await startBrume({ env: { HOME: home, SSH_AUTH_SOCK: '' } });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  servers?.stdin.end();
  await new Promise((r) => (servers ? servers.once('exit', r) : r()));
  if (home) await rm(home, { recursive: true, force: true });
});

const dialog = (page) => page.getByRole('dialog');

// A window whose saved workspace is the connection, with a tab on the table: opening it
// connects, as starting the program does.
function workspaceOf(c) {
  const key = `conn:${c.id}`;
  const tabs = [
    { id: 'services', kind: 'services' },
    { id: 't1', kind: 'table', sessionKey: key, database: 'postgres', schema: 'public', table: 'harbours', view: 'data' },
  ];
  return { 'brume.workspaceState.v1': JSON.stringify({ workspace: key, activeTabId: 't1', sidebarOpen: true, tabs, lastTab: {} }) };
}

// The retried connect adds the workspace's rail tile; a click enters it.
async function enter(page, name) {
  const tile = page.getByRole('button', { name, exact: true });
  await tile.waitFor({ timeout: 20_000 });
  await tile.click();
  await waitFor(async () => (await tile.getAttribute('aria-current')) === 'true');
}

test('an unknown host key is trusted from its prompt and the table is read through the tunnel', async () => {
  const setup = await openPage(browser, brume);
  conn = await callBound(setup.page, 'ConnectionService', 'SaveConnection', [pgConnection('harbour-db', info.postgres.password)]);
  await setup.page.close();
  const { page } = await openPage(browser, brume, { storage: workspaceOf(conn) });

  await dialog(page).getByText('Unknown SSH Host Key').waitFor();
  const text = await dialog(page).textContent();
  assert.match(text, new RegExp(`The server at 127\\.0\\.0\\.1:${info.sshd.port} is not in known_hosts yet\\.`));
  assert.ok(text.includes(fingerprint(info.sshd.hostKey)), text);
  await screenshot(page, 'ssh-hostkey-unknown');
  await dialog(page).getByRole('button', { name: 'Trust Host Key & Connect' }).click();

  const key = `conn:${conn.id}`;
  await page.getByText('Trusted SSH host key').first().waitFor();
  await enter(page, 'harbour-db');
  // The tile shows while the connect is still running: read once it has finished.
  const request = { schema: 'public', table: 'harbours', page: 0, pageSize: 50, sort: [], where: '' };
  const data = await waitFor(() => callBound(page, 'ClientService', 'GetTableData', [key, 'postgres', request]).catch(() => null), 20_000);
  assert.deepEqual(data.rows.map((r) => r[1]), ['Brest', 'Lorient', 'Saint-Malo']);
  await screenshot(page, 'ssh-connected');
  await page.close();
});

test('a changed host key connects to nothing until the user updates it', async () => {
  const setup = await openPage(browser, brume);
  await callBound(setup.page, 'ClientService', 'Disconnect', [`conn:${conn.id}`]);
  await setup.page.close();
  servers.stdin.write('newhostkey\n');
  const answer = await lines();
  assert.match(answer, /^ok /);
  const newKey = answer.slice(3);
  const { page } = await openPage(browser, brume, { storage: workspaceOf(conn) });

  await dialog(page).getByText('SSH Host Key Changed').waitFor();
  const text = await dialog(page).textContent();
  assert.ok(text.includes(`New key (ssh-ed25519)${fingerprint(newKey)}`), text);
  assert.ok(text.includes(`Previous (ssh-ed25519)${fingerprint(info.sshd.hostKey)}`), text);
  assert.ok(text.includes('Recorded at'), text);
  await screenshot(page, 'ssh-hostkey-changed');
  const sessions = await callBound(page, 'ClientService', 'ListDatabases', [`conn:${conn.id}`]).catch((e) => e.message);
  assert.match(String(sessions), /not connected/);

  await dialog(page).getByRole('button', { name: 'Update Host Key & Retry' }).click();
  await page.getByText('Updated SSH host key').first().waitFor();
  await enter(page, 'harbour-db');
  await page.close();
});

test('a rejected database password is asked for through the tunnel and saved', async () => {
  const setup = await openPage(browser, brume);
  const wrong = await callBound(setup.page, 'ConnectionService', 'SaveConnection', [pgConnection('locked-db', 'not-the-password')]);
  await setup.page.close();
  const { page } = await openPage(browser, brume, { storage: workspaceOf(wrong) });
  await dialog(page).getByText('Password for “locked-db”').waitFor();
  assert.match(await dialog(page).textContent(), /password authentication failed/);
  const field = dialog(page).getByPlaceholder('Enter database password');
  await field.fill(info.postgres.password);
  await screenshot(page, 'ssh-password-prompt');
  await field.press('Enter');
  await enter(page, 'locked-db');
  const saved = await callBound(page, 'ConnectionService', 'GetConnection', [wrong.id]);
  assert.equal(saved.password, info.postgres.password);
  await page.close();
});
