import { describe, expect, it, vi } from 'vitest';
import { CancelError } from '@/bridge';
import { loadInto } from './loadInto';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const p = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { call: Object.assign(p, { cancel: vi.fn() }), resolve, reject };
}

describe('loadInto', () => {
  it.each([
    [false, [null, null]],
    [true, [null]],
  ])('keepErrorWhileLoading=%s clears the error %o on the way to a value', async (keep, cleared) => {
    const d = deferred<number>();
    const setLoading = vi.fn();
    const setError = vi.fn();
    const onLoaded = vi.fn();
    loadInto(d.call, setLoading, setError, onLoaded, { keepErrorWhileLoading: keep });
    expect(setLoading).toHaveBeenLastCalledWith(true);
    d.resolve(7);
    await d.call;
    expect(onLoaded).toHaveBeenCalledWith(7);
    expect(setError.mock.calls.map((c) => c[0])).toEqual(cleared);
    expect(setLoading).toHaveBeenLastCalledWith(false);
  });

  it('reports a failure and stops loading', async () => {
    const d = deferred<number>();
    const setLoading = vi.fn();
    const setError = vi.fn();
    loadInto(d.call, setLoading, setError, vi.fn(), { keepErrorWhileLoading: true });
    d.reject(new Error('no such key'));
    await d.call.catch(() => {});
    expect(setError).toHaveBeenLastCalledWith('no such key');
    expect(setLoading).toHaveBeenLastCalledWith(false);
  });

  it('stays silent when cancelled and cancels from its cleanup', async () => {
    const d = deferred<number>();
    const setLoading = vi.fn();
    const setError = vi.fn();
    const stop = loadInto(d.call, setLoading, setError, vi.fn(), { keepErrorWhileLoading: true });
    stop();
    expect(d.call.cancel).toHaveBeenCalled();
    d.reject(new CancelError());
    await d.call.catch(() => {});
    expect(setError).not.toHaveBeenCalled();
    expect(setLoading.mock.calls).toEqual([[true]]);
  });
});
