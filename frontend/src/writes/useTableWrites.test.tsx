import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initialState, useAppStore } from '@/store/appStore';
import { statement } from './testPreviews';
import { changedTables, useReloadOnTableWrites } from './useTableWrites';

let reloads = 0;
function Tab({ table, edits }: { table: string; edits: boolean }) {
  useReloadOnTableWrites('conn:1', table, () => edits, () => reloads++);
  return null;
}

afterEach(cleanup);
beforeEach(() => {
  useAppStore.setState(initialState());
  reloads = 0;
});

describe('open tabs after a write applied elsewhere', () => {
  it('names each changed table once', () => {
    const s = (table: string) => ({ ...statement(), table });
    expect(changedTables({ statements: [s('notes'), s(''), s('notes'), s('items')] })).toEqual(['notes', 'items']);
    expect(changedTables(null)).toEqual([]);
  });

  it.each([
    ['a write to the tab’s table reloads it', 'notes', false, ['notes'], 1],
    ['a write to another table leaves it', 'notes', false, ['items'], 0],
    ['a write of another session leaves it', 'notes', false, null, 0],
    ['staged edits stay: the tab is not reloaded under them', 'notes', true, ['notes'], 0],
  ])('%s', (_name, table, edits, tables, expected) => {
    render(<Tab table={table} edits={edits} />);
    expect(reloads).toBe(0);
    act(() => {
      if (tables) useAppStore.getState().bumpChanges('conn:1', tables);
      else useAppStore.getState().bumpChanges('conn:2', ['notes']);
    });
    expect(reloads).toBe(expected);
    // A write that names no table (a direct one) reloads nothing.
    act(() => useAppStore.getState().bumpChanges('conn:1'));
    expect(reloads).toBe(expected);
  });
});
