import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { WriteConfirmation } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import { runConfirmed } from './writeConfirmation';

const confirmation = (protection: string, can: 'prompt' | 'typed' | 'none'): WriteConfirmation => ({
  confirmId: 'c1', connName: 'Prod DB', env: 'production', protection, requiresAuth: can === 'prompt',
  authFallback: can === 'typed', action: 'restore', fileName: 'd.sql', statements: 1, bytes: 9, statement: '',
});
const options = { title: 'Restore?', message: 'Runs.' };
const flush = () => new Promise((r) => setTimeout(r, 0));

// Answers the confirmations the store shows, in order, and remembers their name fields.
async function answering<T>(answers: (string | null)[], work: Promise<T>) {
  const asked: (string | undefined)[] = [];
  for (let i = 0; i < 10 && answers.length; i++) {
    await flush();
    const state = useAppStore.getState().confirmState;
    if (!state) continue;
    asked.push(state.typedName);
    const answer = answers.shift()!;
    state.resolve(answer !== null, answer ?? undefined);
  }
  return { result: await work, asked };
}

describe('runConfirmed', () => {
  beforeEach(() => useAppStore.setState(initialState()));

  it('below locked, a confirmed run takes no name, even when it fails for one', async () => {
    const run = vi.fn(async () => {
      throw new Error('brume:needs-confirmation This connection is confirm: confirm what will run first');
    });
    const { result, asked } = await answering([''], runConfirmed(confirmation('confirm', 'none'), options, run).catch((e: Error) => e.message));
    expect(result).toMatch(/confirm what will run first/);
    expect(asked).toEqual([undefined]);
    expect(run.mock.calls).toEqual([[null]]);
  });

  it('where no prompt can be shown, the typed name goes with the run', async () => {
    const run = vi.fn(async () => 'ran');
    const { result, asked } = await answering(['prod db'], runConfirmed(confirmation('locked', 'typed'), options, run));
    expect(result).toBe('ran');
    expect(asked).toEqual(['Prod DB']);
    expect(run.mock.calls).toEqual([['prod db']]);
  });

  it('a prompt that turns out unavailable asks for the name and runs again', async () => {
    const run = vi.fn(async (typed: string | null) => {
      if (typed === null) throw new Error('brume:needs-confirmation No password prompt can be shown here. Type "Prod DB" to apply this change.');
      return 'ran';
    });
    const { result, asked } = await answering(['', 'Prod DB'], runConfirmed(confirmation('locked', 'prompt'), options, run));
    expect(result).toBe('ran');
    expect(asked).toEqual([undefined, 'Prod DB']);
    expect(run.mock.calls).toEqual([[null], ['Prod DB']]);
  });

  it('declining runs nothing; other failures are passed on', async () => {
    const run = vi.fn(async () => 'ran');
    const declined = await answering([null], runConfirmed(confirmation('locked', 'typed'), options, run));
    expect(declined.result).toBeUndefined();
    expect(run).not.toHaveBeenCalled();

    const failing = vi.fn(async () => {
      throw new Error('brume:auth-cancelled Authentication was cancelled; nothing was changed');
    });
    await expect(answering([''], runConfirmed(confirmation('locked', 'prompt'), options, failing))).rejects.toThrow(/auth-cancelled/);
    expect(failing).toHaveBeenCalledTimes(1);
  });
});
