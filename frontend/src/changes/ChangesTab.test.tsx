import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ChangeDetail, ChangeEntry } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { fakeLayout } from '@/test/jsdomLayout';
import { preview, statement } from '@/writes/testPreviews';
import { ChangesTab } from './ChangesTab';

const KEY = 'conn:abc';
const entry = (id: number, f: Partial<ChangeEntry> = {}): ChangeEntry => ({
  id,
  connKey: KEY,
  connName: 'Shop',
  database: 'shop',
  env: '',
  protection: 'open',
  source: 'editor',
  revertOf: 0,
  revertedBy: 0,
  status: 'applied',
  summary: `UPDATE users · ${id}`,
  undoable: true,
  error: '',
  createdAt: Date.now(),
  ...f,
});
const detail = (e: ChangeEntry, f: Partial<ChangeDetail> = {}): ChangeDetail => ({ ...e, sql: 'update users set name = 1', statements: [statement()], ...f });
const session = { info: { key: KEY, kind: 'postgres', env: 'local' } } as unknown as SessionEntry;

beforeEach(() => {
  useAppStore.setState(initialState());
  fakeLayout({ width: 380, height: 600 });
});
afterEach(cleanup);

async function mount(connected: boolean) {
  useAppStore.setState({ sessions: connected ? { [KEY]: session } : {} });
  render(<ChangesTab tab={{ id: 'c1', kind: 'changes', sessionKey: KEY }} active />);
  for (let i = 0; i < 4; i++) await act(flush);
}

describe('ChangesTab', () => {
  it('reverts through the review, then selects the new entry and reloads', async () => {
    let list = [entry(1)];
    const backend = fakeBackend({
      'ClientService.ListChanges': () => list,
      'ClientService.GetChange': (id: number) => detail(list.find((e) => e.id === id)!),
      'ClientService.PreviewRevert': () => preview({ revertOf: 1, env: 'local', protection: 'open' }),
      'ClientService.ApplyWrite': () => {
        list = [entry(2, { source: 'revert', revertOf: 1, summary: 'revert' }), entry(1, { status: 'reverted', revertedBy: 2 })];
        return { entryId: 2, results: [], statements: [], durationMs: 1 };
      },
    });
    await mount(true);
    expect(screen.getByText('UPDATE users · 1', { selector: 'h2' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Revert' }));
    await act(flush);
    // The review dialog's own button applies the revert.
    const dialog = await screen.findByRole('dialog');
    fireEvent.click([...dialog.querySelectorAll('button')].find((b) => /^Revert/.test(b.textContent ?? ''))!);
    for (let i = 0; i < 6; i++) await act(flush);
    expect(backend.count('ClientService.ApplyWrite')).toBe(1);
    const selected = document.querySelector('[data-change-id][aria-selected="true"]')!;
    expect(selected.getAttribute('data-change-id')).toBe('2');
    expect(selected.textContent).toContain('Revert of “UPDATE users · 1”');
    expect(screen.getByText('reverted')).toBeTruthy();
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ kind: 'success', title: 'Reverted', detail: 'UPDATE users · 1' });
  });

  it('disables Revert while disconnected', async () => {
    fakeBackend({ 'ClientService.ListChanges': () => [entry(1)], 'ClientService.GetChange': () => detail(entry(1)) });
    await mount(false);
    const button = screen.getByRole('button', { name: 'Revert' });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.parentElement!.getAttribute('title')).toBe('Connect to revert');
  });

  it.each([
    { statements: [statement()], heading: 'Failed part-way — the statements below were applied' },
    { statements: [], heading: 'Failed — nothing was changed' },
  ])('shows a failed entry: $heading', async ({ statements, heading }) => {
    const failed = entry(4, { status: 'failed', error: 'deadlock detected', undoable: false });
    fakeBackend({ 'ClientService.ListChanges': () => [failed], 'ClientService.GetChange': () => detail(failed, { statements }) });
    await mount(true);
    expect(screen.getByText(heading)).toBeTruthy();
    expect(screen.getByText('deadlock detected')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Revert' })).toBeNull();
  });

  it('shows the empty state and the load error', async () => {
    fakeBackend({ 'ClientService.ListChanges': () => { throw new Error('store locked'); } });
    await mount(true);
    expect(screen.getByText("Couldn't load changes")).toBeTruthy();
    expect(screen.getByText('store locked')).toBeTruthy();
  });
});
