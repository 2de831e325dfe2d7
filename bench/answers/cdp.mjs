// Headless Chromium driven over its DevTools pipe with only the domains a user's browser runs
// without a debugger: no Network domain. A test driver enables it on every page, and Chromium
// then copies each WebSocket frame to the debugger on the page's main thread (a 3 MB answer
// arrives ~50 ms later and holds the thread ~50 ms more), which no user pays.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const KEYS = {
  Enter: { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 },
  a: { key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65 },
  Control: { key: 'Control', code: 'ControlLeft', windowsVirtualKeyCode: 17 },
};
const CONTROL = 2; // the DevTools modifier bit

export async function launchBare(flags, size) {
  const profile = await mkdtemp(path.join(tmpdir(), 'brume-bench-'));
  const child = spawn('/usr/bin/chromium', [...flags, '--remote-debugging-pipe', `--user-data-dir=${profile}`, `--window-size=${size.width},${size.height}`, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
  });
  const waiting = new Map();
  const listeners = new Set();
  let nextId = 1;
  let pending = [];
  // Messages come from fd 4, each ended by a NUL byte; commands go to fd 3 the same way.
  child.stdio[4].on('data', (chunk) => {
    let start = 0;
    for (let i = chunk.indexOf(0); i !== -1; i = chunk.indexOf(0, start)) {
      pending.push(chunk.subarray(start, i));
      const msg = JSON.parse(Buffer.concat(pending).toString('utf8'));
      pending = [];
      start = i + 1;
      const w = waiting.get(msg.id);
      if (w) {
        waiting.delete(msg.id);
        if (msg.error) w.reject(new Error(`${w.method}: ${msg.error.message}`));
        else w.resolve(msg.result);
      } else {
        for (const l of listeners) l(msg);
      }
    }
    if (start < chunk.length) pending.push(chunk.subarray(start));
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject, method });
      child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
  const next = (method, sessionId) =>
    new Promise((resolve) => {
      const l = (msg) => {
        if (msg.method === method && msg.sessionId === sessionId) {
          listeners.delete(l);
          resolve(msg.params);
        }
      };
      listeners.add(l);
    });

  return {
    async newPage() {
      const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      await send('Page.enable', {}, sessionId); // scripts added for new documents run only with it
      return bindPage(send, sessionId, targetId, size);
    },
    // A trace of the whole browser while fn runs, its events written to file.
    async trace(categories) {
      const events = [];
      const l = (msg) => msg.method === 'Tracing.dataCollected' && events.push(...msg.params.value);
      listeners.add(l);
      await send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: categories } });
      return async () => {
        const done = next('Tracing.tracingComplete');
        await send('Tracing.end');
        await done;
        listeners.delete(l);
        return events;
      };
    },
    async close() {
      await send('Browser.close').catch(() => {});
      await exited;
      await rm(profile, { recursive: true, force: true });
    },
  };
}

function bindPage(send, sessionId, targetId, size) {
  const s = (method, params) => send(method, params, sessionId);
  const evaluate = async (fn, arg) => {
    const expression = `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`;
    const r = await s('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`evaluate: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value;
  };
  const key = async (type, k, modifiers) => s('Input.dispatchKeyEvent', { type, modifiers, ...KEYS[k] });
  const page = {
    evaluate,
    async addInitScript(fn, arg) {
      await s('Page.addScriptToEvaluateOnNewDocument', { source: `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})` });
    },
    async goto(url) {
      await s('Emulation.setDeviceMetricsOverride', { ...size, deviceScaleFactor: 1, mobile: false });
      await s('Page.navigate', { url });
      // The old document may still answer, or go away under the question: asked until the new one does.
      for (;;) {
        const at = await evaluate(() => document.readyState !== 'loading' && location.href).catch(() => false);
        if (at && at !== 'about:blank') return;
        await new Promise((r) => setTimeout(r, 10));
      }
    },
    // Resolves once a selector matches, polling as a test driver does.
    async waitFor(selector, timeoutMs = 60_000) {
      const found = await evaluate(
        ([sel, limit]) =>
          new Promise((resolve) => {
            const start = performance.now();
            const check = () => {
              if (document.readyState !== 'loading' && document.querySelector(sel)) resolve(true);
              else if (performance.now() - start > limit) resolve(false);
              else setTimeout(check, 10);
            };
            check();
          }),
        [selector, timeoutMs],
      );
      if (!found) throw new Error(`no ${selector} after ${timeoutMs} ms`);
    },
    // A real click in the middle of the first element that matches.
    async click(selector) {
      await page.waitFor(selector);
      const at = await evaluate((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      }, selector);
      for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
        await s('Input.dispatchMouseEvent', { type, ...at, button: type === 'mouseMoved' ? 'none' : 'left', clickCount: 1 });
      }
    },
    insertText: (text) => s('Input.insertText', { text }),
    // Control with one key, as the keyboard sends it.
    async pressControl(k) {
      await key('rawKeyDown', 'Control', CONTROL);
      await key('rawKeyDown', k, CONTROL);
      await key('keyUp', k, CONTROL);
      await key('keyUp', 'Control', 0);
    },
    close: () => send('Target.closeTarget', { targetId }),
  };
  return page;
}
