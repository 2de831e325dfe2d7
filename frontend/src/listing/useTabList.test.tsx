import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { freshStoreEachTest } from '@/connections/screenTest';
import { useAppStore } from '@/store/appStore';
import { useTabList } from './useTabList';

freshStoreEachTest();

describe('useTabList', () => {
  it('keeps the last list through a failed refresh, shows the error, and clears it on the next answer', async () => {
    const answers: (string[] | Error)[] = [['a'], new Error('gone'), ['a', 'b']];
    const fetch = async () => {
      const next = answers.shift()!;
      if (next instanceof Error) throw next;
      return next;
    };
    const seen: string[][] = [];
    const { result } = renderHook(() => useTabList('t1', fetch, { loaded: (l) => seen.push(l) }));
    await act(async () => {});
    expect(result.current).toMatchObject({ list: ['a'], error: null, loading: false });
    // The tab's Refresh command loads again.
    await act(async () => useAppStore.getState().commands.t1.refresh!());
    expect(result.current).toMatchObject({ list: ['a'], error: 'gone', loading: false });
    await act(() => result.current.load());
    expect(result.current).toMatchObject({ list: ['a', 'b'], error: null });
    expect(seen).toEqual([['a'], ['a', 'b']]);
  });

  it('loads nothing without a fetch, and only when asked unless automatic', async () => {
    let calls = 0;
    const fetch = async () => {
      calls++;
      return [1];
    };
    const { result, rerender } = renderHook(({ f }) => useTabList('t2', f, { auto: false }), { initialProps: { f: null as typeof fetch | null } });
    await act(() => result.current.load());
    rerender({ f: fetch });
    await act(async () => {});
    expect([calls, result.current.list]).toEqual([0, null]);
    await act(() => result.current.load());
    expect([calls, result.current.list]).toEqual([1, [1]]);
  });
});
