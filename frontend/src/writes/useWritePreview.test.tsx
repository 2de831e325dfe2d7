import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ApplyResult, Preview } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import { tableVersionKey } from '@/store/sessionSlice';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { AUTH_CANCELLED_BANNER } from './previewText';
import { preview, statement } from './testPreviews';
import { useWritePreview, type WritePreview } from './useWritePreview';

let hook: WritePreview;
function Host() {
  hook = useWritePreview();
  return <>{hook.modal}</>;
}

const AUTH = 'brume:auth-cancelled Authentication was cancelled; nothing was changed';
const STALE = 'brume:stale-preview Data changed since you previewed it — review again';
const EXPIRED = 'brume:preview-expired This preview expired — review the change again';
const applied: ApplyResult = { entryId: 42, results: [], statements: [], durationMs: 3 };

type Outcome = { resolved: ApplyResult | null } | { rejected: string } | 'pending';

async function settle(p: Promise<ApplyResult | null>): Promise<Outcome> {
  let out: Outcome = 'pending';
  p.then(
    (v) => (out = { resolved: v }),
    (e: unknown) => (out = { rejected: e instanceof Error ? e.message : String(e) }),
  );
  await act(flush);
  await act(flush);
  return out;
}

const dialog = () => screen.queryByRole('dialog');
const applyButton = () => screen.getByRole('button', { name: /^(Apply|Revert)/ });

afterEach(cleanup);
beforeEach(() => useAppStore.setState(initialState()));

describe('review state machine', () => {
  // Each apply answer is either a result or an error text; re-previews answer in order too.
  const cases: {
    name: string;
    applies: (ApplyResult | string)[];
    previews: (Preview | string)[];
    clicks: number;
    open: boolean;
    banner?: string;
    outcome: Outcome;
    bumps: number;
    appliedIds: string[];
  }[] = [
    { name: 'applied', applies: [applied], previews: [], clicks: 1, open: false, outcome: { resolved: applied }, bumps: 1, appliedIds: ['p1'] },
    {
      name: 'authentication cancelled keeps the dialog and the preview id',
      applies: [AUTH],
      previews: [],
      clicks: 1,
      open: true,
      banner: AUTH_CANCELLED_BANNER,
      outcome: 'pending',
      bumps: 0,
      appliedIds: ['p1'],
    },
    {
      name: 'authentication cancelled, then applied with the same id',
      applies: [AUTH, applied],
      previews: [],
      clicks: 2,
      open: false,
      outcome: { resolved: applied },
      bumps: 1,
      appliedIds: ['p1', 'p1'],
    },
    {
      name: 'stale preview is previewed again and shown with the reason',
      applies: [STALE],
      previews: [preview({ previewId: 'p2' })],
      clicks: 1,
      open: true,
      banner: 'Data changed since you previewed it — review again',
      outcome: 'pending',
      bumps: 0,
      appliedIds: ['p1'],
    },
    {
      name: 'stale, previewed again, then applied with the new id',
      applies: [STALE, applied],
      previews: [preview({ previewId: 'p2' })],
      clicks: 2,
      open: false,
      outcome: { resolved: applied },
      bumps: 1,
      appliedIds: ['p1', 'p2'],
    },
    {
      name: 'stale, and the new preview fails',
      applies: [STALE],
      previews: ["this script doesn't change any data"],
      clicks: 1,
      open: false,
      outcome: { rejected: "this script doesn't change any data" },
      bumps: 0,
      appliedIds: ['p1'],
    },
    { name: 'preview expired', applies: [EXPIRED], previews: [], clicks: 1, open: false, outcome: { rejected: EXPIRED }, bumps: 1, appliedIds: ['p1'] },
    {
      name: 'statement error is recorded and rejected',
      applies: ['ERROR: duplicate key value violates unique constraint "users_pkey"'],
      previews: [],
      clicks: 1,
      open: false,
      outcome: { rejected: 'ERROR: duplicate key value violates unique constraint "users_pkey"' },
      bumps: 1,
      appliedIds: ['p1'],
    },
  ];

  it.each(cases)('$name', async (c) => {
    const applies = [...c.applies];
    const previews: (Preview | string)[] = [preview(), ...c.previews];
    const backend = fakeBackend({
      'ClientService.PreviewWrite': () => {
        const next = previews.shift()!;
        if (typeof next === 'string') throw new Error(next);
        return next;
      },
      'ClientService.ApplyWrite': () => {
        const next = applies.shift()!;
        if (typeof next === 'string') throw new Error(next);
        return next;
      },
    });
    render(<Host />);
    let p!: Promise<ApplyResult | null>;
    await act(async () => {
      p = hook.review('conn:1', 'shop', { sql: 'UPDATE users SET name = $1 WHERE id = 1' });
      await flush();
    });
    expect(dialog()).not.toBeNull();
    let outcome: Outcome = 'pending';
    p.then(
      (v) => (outcome = { resolved: v }),
      (e: unknown) => (outcome = { rejected: e instanceof Error ? e.message : String(e) }),
    );
    for (let i = 0; i < c.clicks; i++) {
      fireEvent.click(applyButton());
      await act(flush);
      await act(flush);
    }
    expect(!!dialog()).toBe(c.open);
    if (c.banner) expect(screen.getByRole('status').textContent).toBe(c.banner);
    if (c.open) expect((applyButton() as HTMLButtonElement).disabled).toBe(false);
    expect(outcome).toEqual(c.outcome);
    expect(useAppStore.getState().changesVersion['conn:1'] ?? 0).toBe(c.bumps);
    expect(backend.calls.filter((x) => x.name === 'ClientService.ApplyWrite').map((x) => x.args[0])).toEqual(c.appliedIds);
    expect(backend.calls.filter((x) => x.name === 'ClientService.PreviewWrite').every((x) => JSON.stringify(x.args) === JSON.stringify(backend.calls[0].args))).toBe(true);
  });

  it('a failing preview rejects before any dialog opens', async () => {
    fakeBackend({
      'ClientService.PreviewWrite': () => {
        throw new Error("this script doesn't change any data");
      },
    });
    render(<Host />);
    const out = await settle(hook.review('conn:1', 'shop', { sql: 'SELECT 1' }));
    expect(out).toEqual({ rejected: "this script doesn't change any data" });
    expect(dialog()).toBeNull();
  });

  it.each([
    ['Cancel button', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('%s resolves with nothing and applies nothing', async (_, close) => {
    const backend = fakeBackend({ 'ClientService.PreviewWrite': () => preview() });
    render(<Host />);
    let p!: Promise<ApplyResult | null>;
    await act(async () => {
      p = hook.review('conn:1', 'shop', { sql: 'x' });
      await flush();
    });
    act(close);
    expect(await settle(p)).toEqual({ resolved: null });
    expect(dialog()).toBeNull();
    expect(backend.count('ClientService.ApplyWrite')).toBe(0);
  });

  it('while applying: busy, closing and applying again are ignored', async () => {
    const backend = fakeBackend({ 'ClientService.PreviewWrite': () => preview(), 'ClientService.ApplyWrite': () => applied });
    backend.hold('ClientService.ApplyWrite');
    render(<Host />);
    let p!: Promise<ApplyResult | null>;
    await act(async () => {
      p = hook.review('conn:1', 'shop', { sql: 'x' });
      await flush();
    });
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    await act(flush);
    expect((applyButton() as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Enter', metaKey: true });
    await act(flush);
    expect(dialog()).not.toBeNull();
    expect(backend.count('ClientService.ApplyWrite')).toBe(1);
    await act(async () => {
      backend.release('ClientService.ApplyWrite');
      await flush();
    });
    expect(await settle(p)).toEqual({ resolved: applied });
    expect(dialog()).toBeNull();
  });

  it('a revert blocked by conflicts cannot be applied', async () => {
    const blocked = preview({
      previewId: '',
      revertOf: 9,
      statements: [],
      conflicts: [{ table: 'users', key: { id: '1' }, expected: { id: '1', name: 'Grace' }, current: { id: '1', name: 'Linus' } }],
    });
    const backend = fakeBackend({ 'ClientService.PreviewRevert': () => blocked });
    render(<Host />);
    await act(async () => {
      void hook.reviewRevert('conn:1', 9);
      await flush();
    });
    expect(backend.calls[0]).toEqual({ name: 'ClientService.PreviewRevert', args: [9] });
    expect((applyButton() as HTMLButtonElement).disabled).toBe(true);
    expect(applyButton().textContent).toContain('Revert');
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    await act(flush);
    expect(backend.count('ClientService.ApplyWrite')).toBe(0);
  });

  it('a new review replaces the open one, which counts as cancelled', async () => {
    fakeBackend({
      'ClientService.PreviewWrite': (_k: string, _d: string, req: { sql: string }) =>
        preview({ previewId: req.sql, statements: [statement({ sql: req.sql, table: req.sql })] }),
    });
    render(<Host />);
    let first!: Promise<ApplyResult | null>;
    await act(async () => {
      first = hook.review('conn:1', 'shop', { sql: 'one' });
      await flush();
    });
    await act(async () => {
      void hook.review('conn:1', 'shop', { sql: 'two' });
      await flush();
    });
    expect(await settle(first)).toEqual({ resolved: null });
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog').textContent).toContain('two');
  });

  it('a change set travels as the request and the script stays empty', async () => {
    const backend = fakeBackend({ 'ClientService.PreviewWrite': () => preview() });
    render(<Host />);
    const changeSet = { schema: 'public', table: 'users', primaryKey: ['id'], updates: null, inserts: null, deletes: [{ id: '1' }] };
    await act(async () => {
      void hook.review('conn:1', 'shop', { changeSet });
      await flush();
    });
    expect(backend.calls[0].args).toEqual(['conn:1', 'shop', { sql: '', changeSet }]);
  });

  it('an applied write names the tables it changed, whose open tabs reload', async () => {
    fakeBackend({
      'ClientService.PreviewRevert': () => preview(),
      'ClientService.ApplyWrite': () => ({ ...applied, statements: [statement({ table: 'notes' }), statement({ table: 'notes' })] }),
    });
    render(<Host />);
    const out = hook.reviewRevert('conn:1', 7);
    await act(flush);
    fireEvent.click(applyButton());
    await settle(out);
    expect(useAppStore.getState().tableVersion).toEqual({ [tableVersionKey('conn:1', 'notes')]: 1 });
  });
});
