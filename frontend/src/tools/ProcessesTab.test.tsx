import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { DBObject, ProcessInfo } from '@/api/gen/types';
import { freshStoreEachTest, settle } from '@/connections/screenTest';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend } from '@/test/fakeBackend';
import { fakeLayout } from '@/test/jsdomLayout';
import { ObjectsTab } from './ObjectsTab';
import { ProcessesTab } from './ProcessesTab';

freshStoreEachTest();
fakeLayout();

const entry = (key: string, kind: string): SessionEntry => ({
  info: { key, name: kind, env: 'local', kind, database: 'app', databases: ['app'], source: 'saved', sourceId: key, serverVersion: '' },
  database: 'app',
  databases: ['app'],
  tables: [],
  favorites: [],
  tablesLoading: false,
});
const proc = (over: Partial<ProcessInfo>): ProcessInfo => ({
  id: '1', user: 'app', host: 'local', database: 'app', command: 'client backend', state: 'active', durationMs: 0, ageMs: -1,
  query: '', application: '', waitEvent: '', isSelf: false, ...over,
});
const toastTitles = () => useAppStore.getState().toasts.map((t) => `${t.kind}: ${t.title}`);

// A page that may not write the clipboard: both ways of writing it refuse.
function refuseClipboard() {
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });
  document.execCommand = () => false;
}
afterEach(() => {
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined });
});

describe('ProcessesTab', () => {
  it('hides server processes with the idle sessions and shows connection age apart', async () => {
    useAppStore.setState({ sessions: { 'conn:pg': entry('conn:pg', 'postgres') } });
    fakeBackend({
      'ClientService.ListProcesses': () => [
        proc({ id: '10', query: 'SELECT pg_sleep(60)', durationMs: 45000, ageMs: 3_600_000 }),
        proc({ id: '11', command: 'walwriter', state: '', ageMs: 86_400_000 }),
        proc({ id: '12', command: 'autovacuum launcher', state: '', ageMs: 86_400_000 }),
        proc({ id: '13', state: 'idle', ageMs: 5000 }),
      ],
    });
    render(<ProcessesTab tab={{ id: 'p', kind: 'processes', sessionKey: 'conn:pg' }} active />);
    await settle();
    const rows = () => [...document.querySelectorAll('[data-process-id]')].map((r) => r.getAttribute('data-process-id'));
    expect(rows()).toEqual(['10']);
    const row = document.querySelector('[data-process-id="10"]')!;
    expect(row.querySelector('[data-age]')!.textContent).not.toBe('—');
    fireEvent.click(screen.getByRole('switch', { name: 'Hide idle' }));
    expect(rows()).toEqual(['10', '11', '12', '13']);
    // The server's own processes offer nothing to end.
    const walwriter = document.querySelector('[data-process-id="11"]')!;
    expect(walwriter.querySelector('button')).toBeNull();
    expect(document.querySelector('[data-process-id="13"] button')).not.toBeNull();
  });

  it('a Redis client shows its age as connection age, not as a duration', async () => {
    useAppStore.setState({ sessions: { 'conn:r': entry('conn:r', 'redis') } });
    fakeBackend({ 'ClientService.ListProcesses': () => [proc({ id: '7', command: 'blpop', state: 'active', durationMs: 0, ageMs: 120_000 })] });
    render(<ProcessesTab tab={{ id: 'p', kind: 'processes', sessionKey: 'conn:r' }} active />);
    await settle();
    const row = document.querySelector('[data-process-id="7"]')!;
    const cells = [...row.querySelectorAll('td')].map((c) => c.textContent);
    expect(cells).toContain('—');
    expect(row.querySelector('[data-age]')!.textContent).toMatch(/2/);
  });

  it('says so when the query could not be copied', async () => {
    useAppStore.setState({ sessions: { 'conn:pg': entry('conn:pg', 'postgres') } });
    fakeBackend({ 'ClientService.ListProcesses': () => [proc({ id: '10', query: 'SELECT 1' })] });
    render(<ProcessesTab tab={{ id: 'p', kind: 'processes', sessionKey: 'conn:pg' }} active />);
    await settle();
    refuseClipboard();
    fireEvent.click(screen.getByRole('button', { name: 'Copy Query' }));
    await settle();
    expect(toastTitles()).toEqual(['error: Could not copy to clipboard']);
  });
});

describe('ObjectsTab', () => {
  it('says so when the DDL could not be copied', async () => {
    useAppStore.setState({ sessions: { 'conn:pg': entry('conn:pg', 'postgres') } });
    const fn: DBObject = { kind: 'function', schema: 'public', name: 'f', summary: '', table: '', values: null, definition: 'CREATE FUNCTION f() ...' };
    fakeBackend({ 'ClientService.ListDatabaseObjects': () => [fn] });
    render(<ObjectsTab tab={{ id: 'o', kind: 'objects', sessionKey: 'conn:pg', database: 'app' }} active />);
    await settle();
    refuseClipboard();
    fireEvent.click(screen.getByRole('button', { name: 'Copy DDL' }));
    await settle();
    expect(toastTitles()).toEqual(['error: Could not copy to clipboard']);
  });
});
