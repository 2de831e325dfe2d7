// Headless Brume started again on one data root serves the page on the address it used last
// time, so the page's storage (workspace, tabs, unsaved text) is there again; when that
// address is taken it says so.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { launchChromium, run, startBrume } from './harness.mjs';
import { callBound, openPage, savedTabs, screenshot, waitFor, workspaceStorage } from './ui-helpers.mjs';

const cleanups = [];
after(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

// Holds a loopback port until released; a port someone else holds already is taken as well.
async function hold(port) {
  const server = net.createServer();
  const held = await new Promise((resolve) => {
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => resolve(true));
  });
  return () => (held ? new Promise((r) => server.close(r)) : undefined);
}

const editor = (page) => page.locator('[data-tab-pane="q1"] .cm-content');

test('a restart on one data root finds the tabs and unsaved text again', async () => {
  const home = await mkdtemp(path.join(tmpdir(), 'brume-e2e-'));
  cleanups.push(() => rm(home, { recursive: true, force: true }));
  const browser = await launchChromium();
  cleanups.push(() => browser.close());
  const env = { BRUME_LISTEN: '' };

  // The first start cannot have the default port.
  const releaseDefault = await hold(47821);
  const first = await startBrume({ home, env });
  assert.notEqual(first.port, 47821);
  const file = path.join(home, 'shop.sqlite');
  assert.equal((await run('sqlite3', [file, 'create table t (id integer);'])).code, 0);
  let { page } = await openPage(browser, first);
  const saved = await callBound(page, 'ConnectionService', 'SaveConnection', [{
    id: '', name: 'shop', kind: 'sqlite', env: 'local', host: '', port: 0, user: '', password: '', database: '', filePath: file,
    sslMode: '', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
    params: '', srv: false, protection: '', groupName: '', color: 'emerald', icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
  }]);
  await page.close();
  const key = `conn:${saved.id}`;
  ({ page } = await openPage(browser, first, {
    storage: workspaceStorage(key, [{ id: 'q1', kind: 'query', sessionKey: key, database: 'main', title: 'Query 1', sql: '' }]),
  }));
  await editor(page).click();
  await page.keyboard.type("select 'not saved anywhere else'");
  await waitFor(async () => (await savedTabs(page)).some((t) => t.sql === "select 'not saved anywhere else'"));
  await page.close();
  await first.stop();
  await releaseDefault();

  // The default port is free now; the data root's own address wins.
  const second = await startBrume({ home, env });
  cleanups.push(() => second.stop());
  assert.equal(second.port, first.port);
  assert.doesNotMatch(second.stderr(), /serving on/);
  ({ page } = await openPage(browser, second));
  await editor(page).getByText("select 'not saved anywhere else'").waitFor();
  assert.deepEqual(await page.locator('[role="tab"]').evaluateAll((els) => els.map((e) => e.textContent.trim())), ['Query 1']);
  await screenshot(page, 'headless-address-restored');
  await page.close();
  await second.stop();

  // Taken by another program: served elsewhere, and it says why.
  const releaseOwn = await hold(first.port);
  cleanups.push(releaseOwn);
  const third = await startBrume({ home, env });
  cleanups.push(() => third.stop());
  assert.notEqual(third.port, first.port);
  const notice = await waitFor(() => /Brume: serving on .*\n/.exec(third.stderr())?.[0]);
  assert.equal(
    notice.trim().replace(/\(listen on [^)]*\)/, '(…)'),
    `Brume: serving on 127.0.0.1:${third.port}, not on 127.0.0.1:${first.port}, the address this data root used last time (…); ` +
      "the page's workspace, tabs and unsaved text stay with that address",
  );
  assert.equal(await readFile(path.join(home, 'data', 'headless-address'), 'utf8'), `127.0.0.1:${third.port}\n`);
});
