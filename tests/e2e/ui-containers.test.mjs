// Database containers of a real container engine (podman's Docker-compatible API service,
// started by the servers fixture) on the Connections home: listed with their engines and
// ports, a Redis server container opened with Quick Connect, and another saved as a
// connection through the form.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, startBrume } from './harness.mjs';
import { startServers } from './servers.mjs';
import { openConnectionsHome, openPage, screenshot, waitFor } from './ui-helpers.mjs';

let servers;
let brume;
let browser;
let page;
let errors;
let home;

before(async () => {
  servers = await startServers(['podman']);
  if (servers.podman.unusable) return;
  home = await mkdtemp(path.join(tmpdir(), 'brume-containers-home-'));
  brume = await startBrume({ env: { DOCKER_HOST: `unix://${servers.podman.socket}`, HOME: home } });
  browser = await launchChromium();
  ({ page, errors } = await openPage(browser, brume));
});

after(async () => {
  await browser?.close();
  await brume?.stop();
  await servers?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

const containers = () => page.getByRole('region', { name: 'Detected in Podman' });
const containerCard = (name) => containers().getByRole('listitem', { name });

test('lists the engine’s database containers, quick-connects to Redis and saves the other as a connection', async (t) => {
  if (servers.podman.unusable) {
    // scripts/test installed podman: there, an engine that cannot start is a failure.
    assert.notEqual(process.env.BRUME_REQUIRE_PODMAN, '1', `podman is required here: ${servers.podman.unusable}`);
    return t.skip(servers.podman.unusable);
  }
  const { redisPort, postgresPort } = servers.podman;
  await openConnectionsHome(page);
  await containerCard('shop / cache').waitFor({ timeout: 30_000 });
  assert.match(await containerCard('shop / cache').textContent(), new RegExp(String(redisPort)));
  assert.match(await containerCard('orders-db').textContent(), new RegExp(String(postgresPort)));
  await screenshot(page, 'containers-home');

  await containerCard('shop / cache').getByRole('button', { name: 'Quick Connect' }).click();
  const tile = page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name: 'shop / cache', exact: true });
  await waitFor(async () => (await tile.getAttribute('aria-current').catch(() => null)) === 'true', 25_000);
  await page.getByText('Podman', { exact: true }).first().waitFor();
  await screenshot(page, 'containers-redis-open');

  // Saving the other container opens the form filled from its environment.
  await page.getByRole('navigation', { name: 'Workspaces' }).getByRole('button', { name: 'Connections', exact: true }).click();
  await containerCard('orders-db').click({ button: 'right' });
  await page.getByRole('menuitem', { name: /Save as Connection/ }).click();
  const form = page.getByRole('dialog');
  await form.getByText('New Connection').waitFor();
  assert.equal(await form.getByLabel('Name', { exact: true }).inputValue(), 'orders-db');
  assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), String(postgresPort));
  assert.equal(await form.getByLabel('User', { exact: true }).inputValue(), 'app');
  assert.equal(await form.getByLabel('Database', { exact: true }).inputValue(), 'orders');
  await screenshot(page, 'containers-save-form');
  assert.deepEqual(errors, []);
});
