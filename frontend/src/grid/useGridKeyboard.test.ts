import { describe, expect, it } from 'vitest';
import { keyMove } from './useGridKeyboard';

// 10 rows × 4 columns, pages of 3 rows.
const move = (key: string, at: number, col: number, keys: { mod?: boolean; shift?: boolean } = {}) =>
  keyMove(key, { mod: !!keys.mod, shift: !!keys.shift }, { at, col }, 10, 4, 3);

describe('keyMove', () => {
  it.each([
    ['ArrowDown at the last row stays, still vertical', move('ArrowDown', 9, 1), { at: 9, col: 1, vertical: true }],
    ['ArrowUp at the first row stays', move('ArrowUp', 0, 1), { at: 0, col: 1, vertical: true }],
    ['Ctrl+ArrowDown goes to the last row', move('ArrowDown', 2, 1, { mod: true }), { at: 9, col: 1, vertical: true }],
    ['Ctrl+ArrowUp goes to the first row', move('ArrowUp', 7, 1, { mod: true }), { at: 0, col: 1, vertical: true }],
    ['PageDown near the end stops at the last row', move('PageDown', 8, 0), { at: 9, col: 0, vertical: true }],
    ['PageUp at the top is still a vertical move', move('PageUp', 0, 0), { at: 0, col: 0, vertical: true }],
    ['ArrowRight at the last column stays, not vertical', move('ArrowRight', 4, 3), { at: 4, col: 3, vertical: false }],
    ['Ctrl+ArrowLeft goes to the first column', move('ArrowLeft', 4, 3, { mod: true }), { at: 4, col: 0, vertical: false }],
    ['Shift+Tab goes back a column, never vertical', move('Tab', 4, 2, { shift: true }), { at: 4, col: 1, vertical: false }],
  ])('%s', (_name, got, want) => {
    expect(got).toEqual(want);
  });
});
