import { describe, expect, it } from 'vitest';
import type { Column } from '@/api/gen/types';
import { buildRowLayout, mayOverflow } from './gridLayout';
import { columnFacts, ROW_NUMBER_WIDTH } from './gridModel';

describe('mayOverflow', () => {
  // A 100 px cell leaves 83 px for text: eleven ASCII characters surely fit, twelve may not.
  it.each([
    ['short ASCII', 'x'.repeat(11), 100, false, false],
    ['long ASCII', 'x'.repeat(12), 100, false, true],
    ['few wide characters fit', '数据库数据', 100, false, false],
    ['more wide characters may not', '数据库数据库', 100, false, true],
    ['emoji counted wide', '🙂🙂🙂', 100, false, true],
    ['a tab is no narrow character', 'a\tb\tc\td\te\tf', 100, false, true],
    ['proportional text counted wide', 'italic text', 100, true, true],
    ['short proportional text fits', 'abcd', 100, true, false],
    ['empty text', '', 48, false, false],
  ])('%s', (_name, text, width, proportional, expected) => {
    expect(mayOverflow(text, width, proportional)).toBe(expected);
  });
});

describe('buildRowLayout', () => {
  const columns: Column[] = ['id', 'name', 'total', 'note'].map((name, i) => ({
    name,
    type: i === 2 ? 'numeric' : 'text',
    primaryKey: i === 0,
    nullable: i > 0,
  }));
  it('places pinned columns after the row number and the others by their offset past them', () => {
    const layout = buildRowLayout({
      columns,
      facts: columnFacts(columns),
      cols: [2, 0, 1, 3],
      pinnedCount: 1,
      widths: [80, 100, 120, 140],
      rowHeight: 26,
      foreignKeys: { name: { refSchema: 'public', refTable: 'people', refColumn: 'id' } },
      followsFK: true,
      pinnedId: 'g-pin',
    });
    expect(layout.pinnedWidth).toBe(ROW_NUMBER_WIDTH + 80);
    expect(layout.totalWidth).toBe(ROW_NUMBER_WIDTH + 440);
    expect(layout.lefts).toEqual([ROW_NUMBER_WIDTH, 0, 100, 220]);
    expect(layout.cellStyle.map((s) => s.width)).toEqual([80, 100, 120, 140]);
    expect(layout.cellClass[0]).toContain('text-right');
    expect(layout.cellClass[1]).not.toContain('text-right');
    expect(layout.fkTitle).toEqual([null, 'people.id', null, null]);
  });
});
