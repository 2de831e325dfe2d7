// SSH tunnels in headless Chromium against the real program, a real OpenSSH server and a
// real PostgreSQL: a connection made through the form with SSH enabled asks to trust the
// unknown host key when tested, then opens through the tunnel and shows a table; after
// the server's key changes the changed-key prompt updates it; a rejected database
// password is asked for and saved.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { callBound, openConnectionsHome, openPage, screenshot, waitFor } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
let home;
let page;

before(async () => {
  servers = await startServers(['postgres', 'sshd'], {
    postgresSql: ["CREATE TABLE harbours (id int PRIMARY KEY, name text); INSERT INTO harbours VALUES (1, 'Brest'), (2, 'Lorient'), (3, 'Saint-Malo')"],
  });
  // A home of its own: the user's ~/.ssh files and agents stay out of the test.
  home = await mkdtemp(path.join(tmpdir(), 'brume-e2e-home-'));
  await mkdir(path.join(home, '.ssh'), { recursive: true });
  brume = await startBrume({ env: { HOME: home, SSH_AUTH_SOCK: '', XDG_RUNTIME_DIR: home } });
  browser = await launchChromium();
  ({ page } = await openPage(browser, brume));
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

const pg = () => servers.postgres;
const sshd = () => servers.sshd;
const dialog = () => page.getByRole('dialog');
const card = (name) => page.locator('main [role="listitem"]', { has: page.getByText(name, { exact: true }) });
const tile = (name) => page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name, exact: true });
const fingerprint = (keyLine) =>
  'SHA256:' + createHash('sha256').update(Buffer.from(keyLine.split(' ')[1], 'base64')).digest('base64').replace(/=+$/, '');

async function connectedId(name) {
  const list = await callBound(page, 'ConnectionService', 'ListConnections', []);
  return list.find((c) => c.name === name).id;
}

// A new window whose saved workspace is the connection: it connects on opening, as the
// program does when it starts again.
async function reopenOn(id) {
  const workspace = { workspace: `conn:${id}`, activeTabId: 'services', sidebarOpen: true, tabs: [{ id: 'services', kind: 'services' }], lastTab: {} };
  await page.close();
  ({ page } = await openPage(browser, brume, { storage: { 'brume.workspaceState.v1': JSON.stringify(workspace) } }));
}

async function openFromHome(name) {
  await openConnectionsHome(page);
  await card(name).dblclick();
}

test('SSH enabled in the form: the unknown host key is trusted from its prompt and a table opens through the tunnel', async () => {
  await openConnectionsHome(page);
  await page.getByRole('button', { name: 'New Connection' }).first().click();
  const form = dialog();
  await form.getByText('New Connection').waitFor();
  await form.getByLabel('Name', { exact: true }).fill('Harbour DB');
  await form.getByLabel('Host', { exact: true }).fill(pg().host);
  await form.getByLabel('Port', { exact: true }).first().fill(String(pg().port));
  await form.getByLabel('User', { exact: true }).fill(pg().user);
  await form.getByLabel('Password', { exact: true }).fill(pg().password);
  await form.getByLabel('Database', { exact: true }).fill('postgres');
  await form.getByRole('switch', { name: 'SSH Tunnel' }).click();
  await form.getByLabel('SSH Host', { exact: true }).fill(sshd().host);
  await form.getByLabel('SSH User', { exact: true }).fill(sshd().user);
  await form.getByLabel('Port', { exact: true }).last().fill(String(sshd().port));
  await form.getByRole('radio', { name: 'Password' }).click();
  await form.getByLabel('SSH Password', { exact: true }).fill(sshd().password);
  await screenshot(page, 'ssh-form');
  await form.getByRole('button', { name: 'Test', exact: true }).click();

  const prompt = page.getByRole('dialog').filter({ hasText: 'Unknown SSH Host Key' });
  await prompt.waitFor({ timeout: 25_000 });
  const text = await prompt.textContent();
  assert.match(text, new RegExp(`The server at 127\\.0\\.0\\.1:${sshd().port} is not in known_hosts yet\\.`));
  assert.ok(text.includes(fingerprint(sshd().hostKey)), text);
  await screenshot(page, 'ssh-hostkey-unknown');
  await prompt.getByRole('button', { name: 'Trust Host Key & Connect' }).click();
  await form.getByText('Connected successfully').waitFor({ timeout: 25_000 });
  await form.getByRole('button', { name: 'Save', exact: true }).click();
  await dialog().waitFor({ state: 'detached' });

  await openFromHome('Harbour DB');
  await waitFor(async () => (await tile('Harbour DB').getAttribute('aria-current').catch(() => null)) === 'true', 25_000);
  await page.getByRole('listbox', { name: 'Tables' }).getByRole('option', { name: /harbours/ }).click();
  const grid = page.getByRole('grid');
  await grid.waitFor();
  for (const name of ['Brest', 'Lorient', 'Saint-Malo']) await grid.getByText(name, { exact: true }).waitFor();
  await screenshot(page, 'ssh-table');
});

test('a changed host key connects to nothing until the user updates it', async () => {
  const id = await connectedId('Harbour DB');
  await callBound(page, 'ClientService', 'Disconnect', [`conn:${id}`]);
  const answer = await servers.command('newhostkey');
  assert.match(answer, /^ok /);
  const newKey = answer.slice(3);
  await reopenOn(id);
  const prompt = page.getByRole('dialog').filter({ hasText: 'SSH Host Key Changed' });
  await prompt.waitFor({ timeout: 25_000 });
  const text = await prompt.textContent();
  assert.ok(text.includes(`New key (ssh-ed25519)${fingerprint(newKey)}`), text);
  assert.ok(text.includes(`Previous (ssh-ed25519)${fingerprint(sshd().hostKey)}`), text);
  assert.ok(text.includes('Recorded at'), text);
  await screenshot(page, 'ssh-hostkey-changed');
  const before = await callBound(page, 'ClientService', 'ListDatabases', [`conn:${id}`]).catch((e) => e.message);
  assert.match(String(before), /not connected/);

  await prompt.getByRole('button', { name: 'Update Host Key & Retry' }).click();
  await page.getByText('Updated SSH host key').first().waitFor();
  const dbs = await waitFor(() => callBound(page, 'ClientService', 'ListDatabases', [`conn:${id}`]).catch(() => null), 25_000);
  assert.ok(dbs.includes('postgres'));
  await tile('Harbour DB').click();
  await page.getByRole('listbox', { name: 'Tables' }).getByRole('option', { name: /harbours/ }).waitFor();
});

test('a rejected database password is asked for through the tunnel and saved', async () => {
  const harbour = await callBound(page, 'ConnectionService', 'GetConnection', [await connectedId('Harbour DB')]);
  const saved = await callBound(page, 'ConnectionService', 'SaveConnection', [{ ...harbour, id: '', name: 'Locked DB', password: 'not-the-password' }]);
  await reopenOn(saved.id);
  const prompt = page.getByRole('dialog').filter({ hasText: 'Password for “Locked DB”' });
  await prompt.waitFor({ timeout: 25_000 });
  const text = await prompt.textContent();
  assert.match(text, /password authentication failed/);
  assert.match(text, new RegExp(`port ${pg().port} \\(through the SSH tunnel\\)`));
  const field = prompt.getByPlaceholder('Enter database password');
  await field.fill(pg().password);
  await screenshot(page, 'ssh-password-prompt');
  await field.press('Enter');
  await waitFor(() => callBound(page, 'ClientService', 'ListDatabases', [`conn:${saved.id}`]).catch(() => null), 25_000);
  await tile('Locked DB').waitFor();
  const stored = await callBound(page, 'ConnectionService', 'GetConnection', [saved.id]);
  assert.equal(stored.password, pg().password);
});
