import { afterEach, describe, expect, it } from 'vitest';
import { call, on, receive, setTransport } from './bridge';

afterEach(() => setTransport(null));

function fake() {
  const frames: Record<string, unknown>[] = [];
  setTransport({ send: (t) => frames.push(JSON.parse(t)) });
  return frames;
}

describe('bridge', () => {
  it('resolves with the result and rejects with the error text', async () => {
    const frames = fake();
    const a = call<number>(7, [1, 'x']);
    const b = call<number>(8, []);
    expect(frames[0]).toEqual({ id: frames[0].id, method: 7, args: [1, 'x'] });
    receive(JSON.stringify({ id: frames[1].id, error: 'not connected' }));
    receive({ id: frames[0].id, result: 42 });
    await expect(a).resolves.toBe(42);
    await expect(b).rejects.toThrow('not connected');
  });

  it('cancels: sends the cancel frame, rejects with CancelError, ignores a late answer', async () => {
    const frames = fake();
    const p = call(9, []);
    p.cancel();
    expect(frames[1]).toEqual({ cancel: frames[0].id });
    await expect(p).rejects.toMatchObject({ name: 'CancelError' });
    receive({ id: frames[0].id, result: 1 });
    p.cancel();
    expect(frames).toHaveLength(2);
  });

  it('delivers events to subscribers until they unsubscribe', () => {
    fake();
    const got: unknown[] = [];
    const off = on('menu:action', (d) => got.push(d));
    receive({ event: 'menu:action', data: 'new-tab' });
    receive({ event: 'sql:log', data: 1 });
    off();
    receive({ event: 'menu:action', data: 'again' });
    expect(got).toEqual(['new-tab']);
  });
});
