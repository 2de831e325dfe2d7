import { describe, expect, it } from 'vitest';
import type { DocPage } from '@/api/gen/types';
import { docTitle, exportLabels, fixSelection, panelWidth, rangeText, trimQuery } from './collectionModel';

function page(rows: number, hasMore: boolean, withId = true): DocPage {
  return {
    columns: withId ? [{ name: '_id', type: 'int', primaryKey: true, nullable: true }] : [{ name: 'a', type: 'int', primaryKey: false, nullable: true }],
    rows: Array.from({ length: rows }, (_, i) => [String(i)]),
    docs: [],
    ids: [],
    hasMore,
    missing: [],
  };
}

describe('collection tab model', () => {
  it.each([
    { rows: 100, more: true, index: 0, want: '1–100+ documents' },
    { rows: 100, more: true, index: 1, want: '101–200+ documents' },
    { rows: 50, more: false, index: 2, want: '201–250 documents' },
    { rows: 0, more: false, index: 0, want: '0 documents' },
    { rows: 1, more: false, index: 0, want: '1–1 document' },
    { rows: 1, more: true, index: 0, want: '1–1+ documents' },
  ])('range of $rows rows on page $index', ({ rows, more, index, want }) => {
    expect(rangeText(page(rows, more), index)).toBe(want);
  });

  it('titles a document by its _id, else by its number', () => {
    expect(docTitle(page(3, false), 0, 2)).toBe('2');
    expect(docTitle(page(3, false, false), 1, 2)).toBe('Document #103');
  });

  it.each([
    { sel: null, rows: 0, want: null },
    { sel: null, rows: 3, want: 0 },
    { sel: 5, rows: 3, want: 0 },
    { sel: 2, rows: 3, want: 2 },
    { sel: 5, rows: 3, inserts: 1, want: 0 },
    { sel: 4, rows: 0, inserts: 2, want: 1 },
    { sel: 0, rows: 0, inserts: 1, want: 0 },
    { sel: null, rows: 0, inserts: 1, want: null },
  ])('selection $sel of $rows rows and $inserts new documents', ({ sel, rows, inserts, want }) => {
    expect(fixSelection(sel, rows, inserts)).toBe(want);
  });

  it('labels exports of a filtered view', () => {
    expect(exportLabels(false)[0].label).toBe('Export as JSON Lines (.jsonl)');
    expect(exportLabels(true)[2].label).toBe('Export as CSV (.csv) (filtered)');
  });

  it('clamps the panel width', () => {
    expect(panelWidth(900, 1000, 1000)).toBe(260);
    expect(panelWidth(100, 1000, 1000)).toBe(740);
    expect(panelWidth(0, 500, 500)).toBe(320);
  });

  it('trims the applied query', () => {
    expect(trimQuery({ filter: ' { a: 1 } ', sort: '', projection: '\n' })).toEqual({ filter: '{ a: 1 }', sort: '', projection: '' });
  });
});
