import { describe, expect, it } from 'vitest';
import type { ChangeEntry } from '@/api/gen/types';
import { canRevert, changeTime, changeTitle, matchesChange, sqlViewerHeight, statusGlyph } from './changeModel';

const entry = (id: number, f: Partial<ChangeEntry> = {}): ChangeEntry => ({
  id,
  connKey: 'conn:a',
  connName: 'Shop',
  database: 'shop',
  env: '',
  protection: '',
  source: 'editor',
  revertOf: 0,
  revertedBy: 0,
  status: 'applied',
  summary: 'UPDATE orders · 2 rows',
  undoable: true,
  error: '',
  createdAt: 0,
  ...f,
});

describe('change list', () => {
  const undone = entry(7, { status: 'reverted', revertedBy: 9 });
  const rev = entry(9, { source: 'revert', revertOf: 7, summary: 'revert' });
  const orphan = entry(10, { source: 'revert', revertOf: 3 });
  const failed = entry(11, { status: 'failed', summary: '' });
  const loaded = [failed, orphan, rev, undone];

  it.each([
    [rev, 'Revert of “UPDATE orders · 2 rows”'],
    [orphan, 'Revert of #3'],
    [failed, 'Change'],
    [undone, 'UPDATE orders · 2 rows'],
  ])('titles #%# as %s', (e, title) => expect(changeTitle(e, loaded)).toBe(title));

  it.each([
    ['#9', [9]],
    ['failed', [11]],
    ['REVERT', [10, 9, 7]],
    ['shop', [11, 10, 9, 7]],
    ['  ', [11, 10, 9, 7]],
    ['nothing', []],
  ])('filter %s finds %o', (f, ids) => expect(loaded.filter((e) => matchesChange(e, loaded, f as string)).map((e) => e.id)).toEqual(ids));

  it.each([
    [{ status: 'failed', source: 'revert', undoable: true }, '✕', 'Failed — nothing was changed'],
    [{ status: 'applied', source: 'revert', undoable: true }, '↺', 'Revert'],
    [{ status: 'reverted', source: 'editor', undoable: true }, '●', 'Reverted'],
    [{ status: 'applied', source: 'grid', undoable: true }, '●', 'Applied · can undo'],
    [{ status: 'applied', source: 'editor', undoable: false }, '○', "Applied · can't undo"],
  ] as const)('%o shows %s', (f, mark, tooltip) => {
    const g = statusGlyph(f as Pick<ChangeEntry, 'status' | 'source' | 'undoable'>);
    expect([g.mark, g.tooltip]).toEqual([mark, tooltip]);
  });

  it('offers Revert only for applied, undoable entries that are no revert', () => {
    expect([entry(1), rev, undone, failed, entry(2, { undoable: false })].map(canRevert)).toEqual([true, false, false, false, false]);
  });

  it('writes today as hours and minutes, other days with the month', () => {
    const now = new Date(2026, 5, 15, 18, 0);
    expect(changeTime(new Date(2026, 5, 15, 9, 5).getTime(), now)).toBe('09:05');
    expect(changeTime(new Date(2026, 2, 3, 21, 40).getTime(), now)).toBe('Mar 3 21:40');
  });

  it.each([
    ['select 1', 19 * 2 + 12],
    ['a\nb\nc', 19 * 4 + 12],
    ['x'.repeat(500), 19 * 6 + 12],
    ['x\n'.repeat(50), 220],
  ])('viewer height of %#', (t, h) => expect(sqlViewerHeight(t)).toBe(h));
});
