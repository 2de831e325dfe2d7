// The interface in headless Chromium, talking to the real program over its WebSocket.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, methodId, startBrume } from './harness.mjs';

let brume;
let browser;

before(async () => {
  brume = await startBrume();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  const result = await brume?.stop();
  assert.equal(result?.code, 0, `brume ended with ${JSON.stringify(result)}`);
});

test('the page calls a bound method and gets its answer', async () => {
  const page = await browser.newPage();
  const sent = [];
  const received = [];
  let socketUrl = '';
  page.on('websocket', (ws) => {
    socketUrl = ws.url();
    ws.on('framesent', (f) => sent.push(JSON.parse(f.payload)));
    ws.on('framereceived', (f) => received.push(JSON.parse(f.payload)));
  });
  const response = await page.goto(brume.url);
  assert.equal(response.status(), 200);

  // The interface sets the window theme as it starts: a call of a bound method.
  const theme = methodId('EngineService', 'SetWindowTheme');
  const answered = async () => {
    const call = sent.find((f) => f.method === theme);
    return call && received.find((f) => f.id === call.id);
  };
  const deadline = Date.now() + 30_000;
  while (!(await answered()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  const call = sent.find((f) => f.method === theme);
  assert.ok(call, `no SetWindowTheme call among ${JSON.stringify(sent)}`);
  assert.ok(['dark', 'light'].includes(call.args[0]), JSON.stringify(call));
  assert.deepEqual(received.find((f) => f.id === call.id), { id: call.id, result: null });
  assert.match(socketUrl, new RegExp(`^ws://127\\.0\\.0\\.1:${brume.port}/bridge\\?token=${brume.token}$`));

  // Every call the page made while starting is answered, one way or the other.
  const unanswered = () => sent.filter((f) => 'method' in f && !received.some((r) => r.id === f.id));
  const until = Date.now() + 30_000;
  while (unanswered().length > 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(unanswered(), [], `calls not answered within 30 s; answers seen: ${JSON.stringify(received)}`);
  await page.close();
});

test('a call made from the page itself comes back through the page bridge', async () => {
  const page = await browser.newPage();
  await page.goto(brume.url);
  // The token left the address bar; the page keeps it in its session storage, nowhere else.
  assert.equal(new URL(page.url()).searchParams.get('token'), null);
  assert.deepEqual(await page.context().cookies(), []);
  const result = await page.evaluate(async (id) => {
    return await new Promise((resolve) => {
      const token = sessionStorage.getItem('brume.bridgeToken');
      const ws = new WebSocket(`ws://${location.host}/bridge?token=${token}`);
      ws.onopen = () => ws.send(JSON.stringify({ id: 1, method: id, args: ['conn:abc'] }));
      ws.onmessage = (m) => resolve(JSON.parse(m.data));
      ws.onerror = () => resolve('socket refused');
    });
  }, methodId('EngineService', 'NewWindow'));
  assert.deepEqual(result, { id: 1, result: null });
  await page.close();
});

test('a page without the token, or with a wrong one, loads, but its bridge is refused', async () => {
  const page = await browser.newPage();
  const response = await page.goto(`http://127.0.0.1:${brume.port}/`);
  assert.equal(response.status(), 200);
  // A wrong token of the right length and alphabet: this launch's with its last digit changed.
  const wrong = brume.token.slice(0, -1) + (brume.token.endsWith('0') ? '1' : '0');
  assert.match(wrong, /^[0-9a-f]{64}$/);
  for (const query of ['', `?token=${wrong}`]) {
    const opened = await page.evaluate(
      (query) =>
        new Promise((resolve) => {
          const ws = new WebSocket(`ws://${location.host}/bridge${query}`);
          ws.onopen = () => resolve(true);
          ws.onerror = () => resolve(false);
        }),
      query,
    );
    assert.equal(opened, false, `the bridge opened with ${JSON.stringify(query)}`);
  }
  await page.close();
});
