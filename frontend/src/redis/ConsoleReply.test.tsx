import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { fakeLayout } from '@/test/jsdomLayout';
import { RedisConsoleTab } from './RedisConsoleTab';

const KEY = 'conn:r1';
const session = { info: { key: KEY, kind: 'redis', env: 'local', name: 'cache' }, database: '0', databases: ['0'] } as unknown as SessionEntry;
const members = (n: number) => Array.from({ length: n }, (_, i) => `${i + 1}) "member:${i + 1}"`).join('\n');

beforeEach(() => {
  useAppStore.setState({ ...initialState(), sessions: { [KEY]: session } });
  fakeLayout({ width: 800, height: 400 });
});
afterEach(cleanup);

const settle = async () => {
  for (let i = 0; i < 6; i++) await act(flush);
};

async function runReply(value: string, lines?: number, items = false) {
  fakeBackend({
    'ClientService.GetRedisCommands': () => [],
    'ClientService.RunRedis': () => ({ results: [{ command: 'SMEMBERS big', value, lines, items, error: '', durationMs: 3 }], entryId: 0 }),
  });
  const tab = { id: 'q1', kind: 'query' as const, sessionKey: KEY, database: '0', sql: 'SMEMBERS big' };
  const view = render(<RedisConsoleTab tab={tab} active />);
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Run All' }));
  await settle();
  const box = document.querySelector<HTMLElement>('[data-reply]')!;
  // The lines drawn: one block of text from the first line in view.
  const shown = () => box.querySelector('[data-lines-from]')?.textContent?.split('\n') ?? [];
  const scrollTo = (top: number) => {
    box.scrollTop = top;
    fireEvent.scroll(box);
  };
  return { box, shown, scrollTo, setActive: (active: boolean) => view.rerender(<RedisConsoleTab tab={tab} active={active} />) };
}

describe('console reply', () => {
  it('cuts the first and last lines of a long reply whole, without their line ends', async () => {
    const value = Array.from({ length: 3000 }, (_, i) => `${i + 1}) "k\\n${i}"`).join('\n') + '\n';
    const { shown, scrollTo } = await runReply(value);
    expect(shown()[0]).toBe('1) "k\\n0"');
    scrollTo(3001 * 20);
    await settle();
    expect(shown().slice(-2)).toEqual(['3000) "k\\n2999"', '']);
  });

  it.each([
    ['one line', '"hello world"'],
    ['a reply of 2,000 lines', members(2000)],
  ])('shows %s whole, as before', async (_, value) => {
    const { box } = await runReply(value);
    expect(box.querySelector('pre')?.textContent).toBe(value);
    expect(box.querySelector('[data-reply-lines]')).toBeNull();
  });

  it.each([
    ['counted by the back end', 80_000],
    ['counted here', undefined],
  ])('draws only the lines in view of an 80,000-line reply (%s) and reaches the last by scrolling', async (_, lines) => {
    const { box, shown, scrollTo, setActive } = await runReply(members(80_000), lines);
    expect(box.querySelector('[data-reply-lines]')?.getAttribute('data-reply-lines')).toBe('80000');
    const first = shown();
    expect(first[0]).toBe('1) "member:1"');
    expect(first.length).toBeLessThan(200);

    scrollTo(79_990 * 20);
    await settle();
    const end = shown();
    expect(end).toContain('80000) "member:80000"');
    expect(end).not.toContain('1) "member:1"');
    expect(end.length).toBeLessThan(200);

    // Chromium drops the offset of a hidden tab; returning to the tab puts it back.
    setActive(false);
    box.scrollTop = 0;
    setActive(true);
    await settle();
    expect(box.scrollTop).toBe(79_990 * 20);
    expect(shown()).toContain('80000) "member:80000"');
  });

  // An array of strings comes as its members, each escaped as between quotes; the page numbers
  // and quotes the lines it draws and copies.
  it('numbers and quotes the members of a reply sent as items', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const few = await runReply('a\nq\\"b\n', 3, true);
    expect(few.box.querySelector('pre')?.textContent).toBe('1) "a"\n2) "q\\"b"\n3) ""');
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await settle();
    expect(writeText).toHaveBeenCalledWith('1) "a"\n2) "q\\"b"\n3) ""');
    cleanup();

    const many = Array.from({ length: 80_000 }, (_, i) => `member:${i + 1}`).join('\n');
    const { shown, scrollTo } = await runReply(many, 80_000, true);
    expect(shown().slice(0, 2)).toEqual(['1) "member:1"', '2) "member:2"']);
    scrollTo(79_990 * 20);
    await settle();
    expect(shown().slice(-2)).toEqual(['79999) "member:79999"', '80000) "member:80000"']);
  });
});
