import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { CancellablePromise } from '@/bridge';
import { useConsoleRun, type RunSteps } from './useConsoleRun';

// A call that settles when the test says, and records whether it was cancelled.
function pending<T>() {
  let settle!: { resolve: (v: T) => void; reject: (e: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject })) as CancellablePromise<T>;
  promise.cancel = vi.fn(() => settle.reject(new Error('cancelled')));
  return { promise, ...settle };
}

function steps(over: Partial<RunSteps<string>>): RunSteps<string> {
  return { send: () => pending<string>().promise, done: vi.fn(), review: vi.fn(async () => {}), failed: vi.fn(), ...over };
}

describe('useConsoleRun', () => {
  it('runs one script at a time and cancel stops the call in flight', async () => {
    const { result } = renderHook(() => useConsoleRun());
    const first = pending<string>();
    const s = steps({ send: () => first.promise });
    let ran!: Promise<void>;
    act(() => void (ran = result.current.run(s)));
    expect(result.current.running).toBe(true);
    const second = steps({});
    await act(() => result.current.run(second));
    expect(second.done).not.toHaveBeenCalled();
    expect(second.failed).not.toHaveBeenCalled();
    await act(async () => {
      result.current.cancel();
      await ran;
    });
    expect(first.promise.cancel).toHaveBeenCalled();
    expect(s.failed).toHaveBeenCalledWith(expect.any(Error), false);
    expect(result.current.running).toBe(false);
  });

  it.each([
    ['agreed', true, ['x:false', 'x:true'], 'x:true'],
    ['refused', false, ['x:false'], null],
  ])('a write to every row is sent again once %s', async (_name, agree, sent, done) => {
    const { result } = renderHook(() => useConsoleRun());
    const calls: string[] = [];
    const s = steps({
      send: (confirmed) => {
        calls.push(`x:${confirmed}`);
        return Object.assign(Promise.resolve(`x:${confirmed}`), { cancel: () => {} });
      },
      confirm: (reply) => (reply === 'x:false' ? Promise.resolve(agree) : null),
    });
    await act(() => result.current.run(s));
    expect(calls).toEqual(sent);
    if (done) expect(s.done).toHaveBeenCalledWith(done);
    else expect(s.done).not.toHaveBeenCalled();
    expect(result.current.running).toBe(false);
  });

  it('hands a refused write to the review, idle while it is open, and reports its failure as the review’s', async () => {
    const { result } = renderHook(() => useConsoleRun());
    const seen: boolean[] = [];
    const s = steps({
      send: () => Object.assign(Promise.reject(new Error('brume:needs-preview')), { cancel: () => {} }),
      review: async () => {
        seen.push(result.current.busy.current);
        throw new Error('review broke');
      },
    });
    await act(() => result.current.run(s));
    expect(seen).toEqual([false]);
    expect(s.failed).toHaveBeenCalledWith(new Error('review broke'), true);
    expect(s.done).not.toHaveBeenCalled();
  });
});
