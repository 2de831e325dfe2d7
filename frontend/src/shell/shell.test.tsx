import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useTabActivityStore } from '@/lib/tabActivity';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry, WorkspaceTab } from '@/store/types';
import { WorkspaceEmptyState } from '@/app/WorkspaceEmptyState';
import { TabBar } from './TabBar';

const session = (key: string, kind = 'postgres', env = 'local'): SessionEntry => ({
  info: { key, name: 'shop', env, kind, database: 'db', databases: ['db'], source: 'saved', sourceId: 'x', serverVersion: '' },
  database: 'db',
  databases: ['db'],
  tables: [],
  favorites: [],
  tablesLoading: false,
});

function seed(tabs: WorkspaceTab[], extra: Record<string, unknown> = {}) {
  useAppStore.setState({ ...initialState(), workspace: 'conn:x', tabs: [{ id: 'services', kind: 'services' }, ...tabs], sessions: { 'conn:x': session('conn:x') }, ...extra });
}

beforeEach(() => useTabActivityStore.setState({ activity: {} }));
afterEach(cleanup);

describe('TabBar', () => {
  const q = (id: string, database: string): WorkspaceTab => ({ id, kind: 'query', sessionKey: 'conn:x', database, title: id, sql: '' });

  it('shows databases on chips only when the workspace spans several', () => {
    seed([q('a', 'db'), q('b', 'db')], { activeTabId: 'a' });
    const { rerender } = render(<TabBar />);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['a', 'b']);
    act(() => useAppStore.setState({ tabs: [...useAppStore.getState().tabs, q('c', 'other')] }));
    rerender(<TabBar />);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['adb', 'bdb', 'cother']);
  });

  it('names the schema on tabs of equally named tables from different schemas', () => {
    const t = (id: string, schema: string, table: string): WorkspaceTab => ({ id, kind: 'table', sessionKey: 'conn:x', database: 'db', schema, table });
    seed([t('a', 'public', 'users'), t('b', 'public', 'orders')], { activeTabId: 'a' });
    const { rerender } = render(<TabBar />);
    expect(screen.getAllByRole('tab').map((c) => c.textContent)).toEqual(['users', 'orders']);
    act(() => useAppStore.setState({ tabs: [...useAppStore.getState().tabs, t('c', 'billing', 'users')] }));
    rerender(<TabBar />);
    expect(screen.getAllByRole('tab').map((c) => c.textContent)).toEqual(['public.users', 'orders', 'billing.users']);
  });

  it('marks a tab with pending edits and closes tabs by middle press', () => {
    seed([q('a', 'db'), q('b', 'db')], { activeTabId: 'a' });
    useTabActivityStore.setState({ activity: { b: 'pending' } });
    render(<TabBar />);
    expect(screen.getByLabelText('Close tab with pending changes')).toBeTruthy();
    fireEvent.mouseDown(screen.getAllByRole('tab')[0], { button: 1 });
    expect(useAppStore.getState().tabs.map((t) => t.id)).toEqual(['services', 'b']);
  });

  it('offers every tab in a menu when the strip is too narrow for them', () => {
    const tabs = Array.from({ length: 12 }, (_, i) => q(`t${i}`, 'db'));
    seed(tabs, { activeTabId: 't0' });
    const width = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'scrollWidth');
    Object.defineProperty(HTMLElement.prototype, 'scrollWidth', {
      configurable: true,
      get(this: HTMLElement) {
        return this.getAttribute('role') === 'tablist' ? 2000 : 0;
      },
    });
    try {
      render(<TabBar />);
      fireEvent.click(screen.getByRole('button', { name: 'All Tabs' }));
      fireEvent.click(screen.getByRole('menuitem', { name: 't11' }));
      expect(useAppStore.getState().activeTabId).toBe('t11');
    } finally {
      if (width) Object.defineProperty(HTMLElement.prototype, 'scrollWidth', width);
      else delete (HTMLElement.prototype as { scrollWidth?: number }).scrollWidth;
    }
    cleanup();
    seed([q('a', 'db')], { activeTabId: 'a' });
    render(<TabBar />);
    expect(screen.queryByRole('button', { name: 'All Tabs' })).toBeNull();
  });

  it('shows the fixed workspace name instead of tabs', () => {
    useAppStore.setState({ ...initialState() });
    render(<TabBar />);
    expect(screen.queryAllByRole('tab')).toHaveLength(0);
    expect(screen.getByText('Local Services')).toBeTruthy();
  });

  it('offers a new console for Redis and the split button only with a live session', () => {
    seed([q('a', '0')], { activeTabId: 'a', sessions: { 'conn:x': session('conn:x', 'redis') } });
    render(<TabBar />);
    expect(screen.getByLabelText('New Console (Ctrl+T)')).toBeTruthy();
    expect(screen.getByLabelText('Split Pane (Ctrl+\\)')).toBeTruthy();
    cleanup();
    seed([q('a', '0')], { activeTabId: 'a', sessions: {} });
    render(<TabBar />);
    expect(screen.queryByLabelText('Split Pane (Ctrl+\\)')).toBeNull();
    expect((screen.getByLabelText('New Query Tab (Ctrl+T)') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('WorkspaceEmptyState', () => {
  it.each([
    ['postgres', 'Pick a table in the sidebar or open a SQL editor.', 'Jump to a table…'],
    ['mongodb', 'Pick a collection in the sidebar or open a query editor.', 'Jump to a collection…'],
    ['redis', 'Pick a key in the sidebar or open a Redis console.', null],
  ])('%s', (kind, text, jump) => {
    seed([], { activeTabId: '', sessions: { 'conn:x': session('conn:x', kind) } });
    render(<WorkspaceEmptyState />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('No tabs open in shop')).toBeTruthy();
    if (jump) expect(screen.getByText(jump)).toBeTruthy();
    else expect(screen.queryByText(/Jump to/)).toBeNull();
  });
});
