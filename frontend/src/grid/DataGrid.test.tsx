import { Profiler } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Column } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import { toggleGridDensity } from '@/lib/gridDensity';
import { DataGrid } from './DataGrid';
import { HEADER_HEIGHT, rowHeightOf } from './gridModel';

const columns: Column[] = [
  { name: 'id', type: 'integer', primaryKey: true, nullable: false },
  { name: 'code', type: 'text', primaryKey: false, nullable: true },
];
const rows = [
  ['10', 'b'],
  ['9', '10'],
  ['100', null],
  ['2', '9'],
];

let clipboard: string[] = [];
beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  // jsdom lays nothing out; the virtualiser needs a viewport to show rows.
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 900 });
});
beforeEach(() => {
  useAppStore.setState(initialState());
  clipboard = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (t: string) => void clipboard.push(t) },
  });
});
afterEach(cleanup);

// Scrolls the grid so that `row` is at the top (rows are 26 px high in jsdom's density).
const scrollGridTo = (grid: HTMLElement, row: number) => {
  Object.defineProperty(grid, 'scrollTop', { configurable: true, get: () => row * 26 });
  act(() => void fireEvent.scroll(grid));
};

// Row elements sit in slot order; aria-rowindex gives the displayed order.
const shownIds = () =>
  screen
    .getAllByRole('row')
    .slice(1)
    .sort((a, b) => Number(a.getAttribute('aria-rowindex')) - Number(b.getAttribute('aria-rowindex')))
    .map((r) => r.querySelector('[data-c="0"]')!.textContent);
// Lets the frames pass in which the grid writes what a fast scroll left for later.
const nextFrames = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done())))));
const strip = (i: number) => document.querySelector(`[data-strip="${i}"]`)!;
const cell = (rowIndex: number, col: number) => document.querySelector(`[data-r="${rowIndex}"][data-c="${col}"]`) as HTMLElement;
const header = (name: string) => screen.getAllByRole('columnheader').find((h) => h.textContent?.includes(name))!;

describe('DataGrid', () => {
  it('shows the empty texts', () => {
    const { rerender } = render(<DataGrid columns={[]} rows={[]} />);
    expect(screen.getByText('No columns')).toBeTruthy();
    rerender(<DataGrid columns={columns} rows={[]} empty="This table is empty" />);
    expect(screen.getByText('This table is empty')).toBeTruthy();
  });

  it.each([
    ['numeric column', 'id', ['2', '9', '10', '100'], ['100', '10', '9', '2']],
    ['text column, nulls first', 'code', ['100', '9', '2', '10'], ['10', '2', '9', '100']],
  ])('client sort of the %s cycles ascending, descending, none', (_name, column, asc, desc) => {
    render(<DataGrid columns={columns} rows={rows} sortMode="client" />);
    fireEvent.click(header(column));
    expect(shownIds()).toEqual(asc);
    fireEvent.click(header(column));
    expect(shownIds()).toEqual(desc);
    fireEvent.click(header(column));
    expect(shownIds()).toEqual(['10', '9', '100', '2']);
  });

  it('server sort asks the caller and shows its sort', () => {
    const onSortChange = vi.fn();
    const { rerender } = render(<DataGrid columns={columns} rows={rows} sortMode="server" onSortChange={onSortChange} />);
    fireEvent.click(header('code'));
    expect(onSortChange).toHaveBeenLastCalledWith([{ column: 'code', desc: false }]);
    expect(shownIds()).toEqual(['10', '9', '100', '2']);
    rerender(<DataGrid columns={columns} rows={rows} sortMode="server" sort={[{ column: 'code', desc: false }]} onSortChange={onSortChange} />);
    fireEvent.click(header('code'));
    expect(onSortChange).toHaveBeenLastCalledWith([{ column: 'code', desc: true }]);
    expect(header('code').getAttribute('aria-sort')).toBe('ascending');
  });

  it('starts at the top after a new order or filter, and after a sort of its own', () => {
    const many = Array.from({ length: 300 }, (_, i) => [String(i), `c${i}`]);
    const { rerender } = render(<DataGrid columns={columns} rows={many} sortMode="client" scrollResetKey="a" />);
    const grid = screen.getByRole('grid');
    let top = 116 * 26;
    Object.defineProperty(grid, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => void (top = v) });
    rerender(<DataGrid columns={columns} rows={many} sortMode="client" scrollResetKey="a" />);
    expect(top).toBe(116 * 26);
    rerender(<DataGrid columns={columns} rows={many} sortMode="client" scrollResetKey="b" />);
    expect(top).toBe(0);
    top = 50 * 26;
    fireEvent.click(header('code'));
    expect(top).toBe(0);
  });

  it('stages edits by row index after a client sort', () => {
    const onEditCell = vi.fn();
    render(<DataGrid columns={columns} rows={rows} sortMode="client" editable onEditCell={onEditCell} />);
    fireEvent.click(header('id'));
    expect(shownIds()).toEqual(['2', '9', '10', '100']);
    // The first displayed row is row index 3.
    fireEvent.doubleClick(cell(3, 1));
    const input = screen.getByLabelText('Cell value') as HTMLInputElement;
    expect(input.value).toBe('9');
    fireEvent.change(input, { target: { value: 'changed' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onEditCell).toHaveBeenCalledWith(3, 1, 'changed');
  });

  it.each([
    ['unchanged value stages nothing', '10', 1, '10', null],
    ['empty text on a null cell stages empty text', '100', 1, '', ''],
  ])('inline edit: %s', (_n, _id, col, typed, expected) => {
    const onEditCell = vi.fn();
    render(<DataGrid columns={columns} rows={rows} editable onEditCell={onEditCell} />);
    const r = _id === '10' ? 1 : 2;
    fireEvent.doubleClick(cell(r, col));
    const input = screen.getByLabelText('Cell value') as HTMLInputElement;
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: 'Enter' });
    if (expected === null) expect(onEditCell).not.toHaveBeenCalled();
    else expect(onEditCell).toHaveBeenCalledWith(r, col, expected);
  });

  it('long, multi-line and JSON values open the value viewer instead', () => {
    const jsonCols: Column[] = [...columns, { name: 'doc', type: 'jsonb', primaryKey: false, nullable: true }];
    const data = [['1', 'x'.repeat(121), '1'], ['2', '{"a":1}', ''], ['3', 'a\nb', null]];
    render(<DataGrid columns={jsonCols} rows={data} editable onEditCell={() => {}} />);
    for (const [r, c, inline] of [[0, 1, false], [1, 1, false], [2, 1, false], [0, 2, false], [1, 2, true], [2, 2, true]] as const) {
      fireEvent.doubleClick(cell(r, c));
      const input = screen.queryByLabelText('Cell value');
      expect([r, c, !!input]).toEqual([r, c, inline]);
      if (input) fireEvent.keyDown(input, { key: 'Escape' });
      else fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    }
  });

  it('selects with clicks and copies the range as TSV, one row as the active cell', async () => {
    const onSelectionChange = vi.fn();
    const onStats = vi.fn();
    render(<DataGrid columns={columns} rows={rows} onSelectionChange={onSelectionChange} onSelectionStatsChange={onStats} />);
    const grid = screen.getByRole('grid');
    fireEvent.mouseDown(cell(0, 0), { button: 0 });
    fireEvent.mouseDown(cell(2, 0), { button: 0, shiftKey: true });
    expect(onSelectionChange).toHaveBeenLastCalledWith(3);
    expect(onStats).toHaveBeenLastCalledWith(expect.objectContaining({ column: 'id', rowCount: 3, sum: 119, min: 9, max: 100 }));
    await act(async () => fireEvent.keyDown(grid, { key: 'c', ctrlKey: true }));
    expect(clipboard.at(-1)).toBe('10\tb\n9\t10\n100\tNULL');
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Copied 3 rows (TSV)');

    fireEvent.mouseDown(cell(1, 1), { button: 0 });
    fireEvent.mouseDown(cell(3, 1), { button: 0, ctrlKey: true });
    expect(onSelectionChange).toHaveBeenLastCalledWith(2);
    fireEvent.mouseDown(cell(1, 1), { button: 0, ctrlKey: true });
    expect(onSelectionChange).toHaveBeenLastCalledWith(1);
    await act(async () => fireEvent.keyDown(grid, { key: 'c', ctrlKey: true }));
    expect(clipboard.at(-1)).toBe('10');
    expect(useAppStore.getState().toasts.at(-1)?.title).toBe('Copied value');

    fireEvent.keyDown(grid, { key: 'a', ctrlKey: true });
    expect(onSelectionChange).toHaveBeenLastCalledWith(4);
    fireEvent.keyDown(grid, { key: 'Escape' });
    expect(onSelectionChange).toHaveBeenLastCalledWith(0);
  });

  it('moves the active cell with the keyboard and reports the active row', () => {
    const onActiveRowChange = vi.fn();
    render(<DataGrid columns={columns} rows={rows} onActiveRowChange={onActiveRowChange} />);
    const grid = screen.getByRole('grid');
    fireEvent.keyDown(grid, { key: 'ArrowDown' });
    expect(onActiveRowChange).toHaveBeenLastCalledWith(0);
    fireEvent.keyDown(grid, { key: 'ArrowDown', ctrlKey: true });
    expect(onActiveRowChange).toHaveBeenLastCalledWith(3);
    fireEvent.keyDown(grid, { key: 'ArrowRight' });
    expect(cell(3, 1).className).toContain('brume-grid-active');
    fireEvent.keyDown(grid, { key: 'ArrowUp', shiftKey: true });
    expect(screen.getAllByRole('row').filter((r) => r.getAttribute('aria-selected')).length).toBe(2);
  });

  it('toggles deletion of the selection or the active row', () => {
    const onToggleDelete = vi.fn();
    render(<DataGrid columns={columns} rows={rows} editable onToggleDelete={onToggleDelete} />);
    const grid = screen.getByRole('grid');
    fireEvent.mouseDown(cell(1, 0), { button: 0 });
    fireEvent.keyDown(grid, { key: 'Backspace' });
    expect(onToggleDelete).toHaveBeenLastCalledWith([1]);
    fireEvent.mouseDown(cell(3, 0), { button: 0, shiftKey: true });
    fireEvent.keyDown(grid, { key: 'Delete' });
    expect(onToggleDelete).toHaveBeenLastCalledWith([1, 2, 3]);
  });

  it('renders the columns in view, the active one wherever it is, and pinned ones in the row it owns', () => {
    const wide: Column[] = Array.from({ length: 30 }, (_, i) => ({ name: `c${i}`, type: 'text', primaryKey: false, nullable: true }));
    const data = [wide.map((_, i) => `v${i}`), wide.map((_, i) => `w${i}`)];
    const { rerender } = render(<DataGrid columns={wide} rows={data} />);
    const grid = screen.getByRole('grid');
    expect(cell(0, 1)).toBeTruthy();
    expect(cell(0, 29)).toBeNull();
    fireEvent.keyDown(grid, { key: 'ArrowDown' });
    fireEvent.keyDown(grid, { key: 'ArrowRight', ctrlKey: true });
    expect(cell(0, 29).className).toContain('brume-grid-active');

    rerender(<DataGrid columns={wide} rows={data} pinnedColumns={['c20']} />);
    const pinned = cell(1, 20);
    expect(pinned.textContent).toBe('w20');
    const row = screen.getAllByRole('row').find((r) => r.getAttribute('data-row') === '1')!;
    const half = pinned.parentElement!;
    expect(row.contains(pinned)).toBe(false);
    expect(row.getAttribute('aria-owns')).toBe(half.id);
    expect(half.querySelector('[role="rowheader"]')!.textContent).toBe('2');
  });

  // The row's tint reaches its pinned half (drawn over that half's opaque colour) only when
  // the row has one: plain and striped halves paint a single colour.
  it('tints the pinned half of tinted rows only', () => {
    const onActiveRowChange = vi.fn();
    render(
      <DataGrid
        columns={columns}
        rows={rows}
        rowHighlight={(r) => (r === 2 ? 'red' : undefined)}
        rowStatus={(r) => (r === 3 ? 'inserted' : undefined)}
        onActiveRowChange={onActiveRowChange}
      />,
    );
    fireEvent.mouseDown(document.querySelector('[data-rownum="0"]')!, { button: 0 });
    const halves = [0, 1, 2, 3].map((r) => {
      const row = screen.getAllByRole('row').find((el) => el.getAttribute('data-row') === String(r))!;
      const half = document.getElementById(row.getAttribute('aria-owns')!)!;
      return [r, half.hasAttribute('data-tint'), half.hasAttribute('data-stripe'), half.style.getPropertyValue('--row-bg')];
    });
    expect(halves).toEqual([
      [0, true, false, 'var(--surface-grid-selected)'],
      [1, false, true, 'var(--surface-grid-stripe)'],
      [2, true, false, 'var(--surface-hl-red)'],
      [3, true, false, 'var(--surface-grid-inserted)'],
    ]);
  });

  // Scrolling renders no rows: the slots' elements stay and take the new rows' texts and
  // states, so a value, NULL, placeholder, pending edit or deletion of the row that left the
  // slot must not remain.
  it('writes the rows scrolled in into the slots of those scrolled out', async () => {
    const many = Array.from({ length: 400 }, (_, r) => [String(r), r % 2 ? `t${r}` : null]);
    render(
      <DataGrid
        columns={columns}
        rows={many}
        editable
        foreignKeys={{ code: { refSchema: 'public', refTable: 'codes', refColumn: 'id' } }}
        onFollowFK={vi.fn()}
        isCellEdited={(r, c) => r === 203 && c === 1}
        placeholder={(r) => (r === 202 ? 'DEFAULT' : null)}
        rowStatus={(r) => (r === 201 ? 'deleted' : r === 103 ? 'inserted' : undefined)}
      />,
    );
    const grid = screen.getByRole('grid');
    const scrollTo = (row: number) => scrollGridTo(grid, row);
    scrollTo(100);
    const elements = new Set(screen.getAllByRole('row').slice(1));
    expect(cell(103, 1).className).not.toContain('brume-grid-pending');
    scrollTo(200);
    expect(new Set(screen.getAllByRole('row').slice(1))).toEqual(elements);
    // A move that far shows the rows in view through the strips, one text per column with
    // what a cell shows styled, and writes the rows in full a frame later; a row with a state
    // of its own cells (203's pending edit) is written in full at once.
    const numbers = strip(-1).textContent!.split('\n');
    const from = numbers.indexOf('201');
    const lines = (i: number) => strip(i).textContent!.split('\n').slice(from, from + 4);
    expect([numbers.slice(from, from + 4), lines(0), lines(1)]).toEqual([
      ['201', '−', '203', ''],
      ['200', '201', '202', ''],
      ['NULL', 't201', 'DEFAULT', ''],
    ]);
    expect(cell(203, 1).className).toContain('brume-grid-pending');
    const kind = (el: Element) => (el.className.includes('line-through') ? 'deleted' : el.className.includes('italic') ? 'placeholder' : 'chip');
    const kinds = [...strip(1).children].map(kind);
    expect(kinds.slice(kinds.indexOf('deleted') - 1, kinds.indexOf('deleted') + 2)).toEqual(['chip', 'deleted', 'placeholder']);
    expect(screen.getAllByRole('row').find((r) => r.getAttribute('data-row') === '202')!.className).toContain('brume-grid-fast');
    await nextFrames();
    expect([strip(-1).textContent, strip(1).textContent, document.querySelector('.brume-grid-fast')]).toEqual(['', '', null]);
    expect(cell(103, 1)).toBeNull();
    const shown = (r: number) => {
      const code = cell(r, 1);
      const row = code.closest('[role="row"]')!;
      const number = document.getElementById(row.getAttribute('aria-owns')!)!.querySelector('[role="rowheader"]')!;
      return [
        r,
        cell(r, 0).textContent,
        code.firstChild instanceof Text ? 'text' : (code.firstChild as HTMLElement).className.includes('italic') ? 'placeholder' : 'chip',
        code.textContent,
        code.querySelector('[data-fk]')!.hasAttribute('hidden'),
        code.className.includes('brume-grid-pending'),
        row.className.includes('line-through'),
        number.textContent,
      ];
    };
    expect([200, 201, 202, 203].map(shown)).toEqual([
      [200, '200', 'chip', 'NULL', true, false, false, '201'],
      [201, '201', 'text', 't201', false, false, true, '−'],
      [202, '202', 'placeholder', 'DEFAULT', true, false, false, '203'],
      [203, '203', 'text', 't203', false, true, false, '204'],
    ]);
    expect(cell(201, 1).querySelector('[data-fk]')!.getAttribute('title')).toContain('Jump to codes.id = t201');

    // The editor takes the place of its cell's text, which comes back when it closes.
    fireEvent.doubleClick(cell(203, 1));
    const input = cell(203, 1).querySelector('input')!;
    expect(cell(203, 1).firstChild).toBe(input);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(cell(203, 1).querySelector('input')).toBeNull();
    expect(cell(203, 1).textContent).toBe('t203');
  });

  // A scroll that only moves the window writes the rows scrolled in without rendering the
  // grid; the next render (a click) starts from the rows the scroll wrote. With the editor
  // open, which lives in its row's slot, a scroll renders.
  it('renders nothing while a scroll only moves the window', async () => {
    const many = Array.from({ length: 400 }, (_, r) => [String(r), `t${r}`]);
    const commits = vi.fn();
    render(
      <Profiler id="grid" onRender={commits}>
        <DataGrid columns={columns} rows={many} editable onEditCell={vi.fn()} />
      </Profiler>,
    );
    const grid = screen.getByRole('grid');
    scrollGridTo(grid, 100);
    commits.mockClear();
    scrollGridTo(grid, 200);
    expect(commits).not.toHaveBeenCalled();
    // After a move past the overscan's reach, the rows in view show through the strips at
    // once, the overscan's rows are held; all are written once a frame passes without a move.
    expect([strip(1).textContent!.split('\n').includes('t200'), cell(200, 1), cell(230, 1)]).toEqual([true, null, null]);
    // Meanwhile every row element stands at its own row's place.
    const misplaced = screen
      .getAllByRole('row')
      .filter((r) => r.hasAttribute('data-row'))
      .filter((r) => r.style.top !== `${HEADER_HEIGHT + Number(r.getAttribute('data-row')) * rowHeightOf('compact')}px`);
    expect(misplaced).toEqual([]);
    await nextFrames();
    expect([cell(200, 1)?.textContent, cell(230, 1)?.textContent, strip(1).textContent]).toEqual(['t200', 't230', '']);
    // A move the overscan covers writes the overscan at once, as it is there to be seen.
    scrollGridTo(grid, 203);
    expect(cell(236, 1)?.textContent).toBe('t236');
    expect(commits).not.toHaveBeenCalled();

    fireEvent.mouseDown(cell(205, 0), { button: 0 });
    fireEvent.mouseDown(cell(207, 0), { button: 0, shiftKey: true });
    expect(commits).toHaveBeenCalled();
    const selected = screen.getAllByRole('row').filter((r) => r.getAttribute('aria-selected'));
    expect(selected.map((r) => [r.getAttribute('data-row'), r.getAttribute('aria-rowindex')])).toEqual(
      expect.arrayContaining([['205', '207'], ['206', '208'], ['207', '209']]),
    );
    expect(selected.length).toBe(3);
    expect(cell(207, 0).className).toContain('brume-grid-active');

    fireEvent.doubleClick(cell(210, 1));
    commits.mockClear();
    scrollGridTo(grid, 205);
    expect(commits).toHaveBeenCalled();
    expect(cell(210, 1).querySelector('input')).toBeTruthy();
    expect([cell(185, 1), cell(235, 1).textContent]).toEqual([null, 't235']);
  });

  // A density change measures the rows again: they move to the new height's places even
  // when the scroll offset stays where it was.
  it('places the rows at the new height after a density change', () => {
    const many = Array.from({ length: 400 }, (_, r) => [String(r), `t${r}`]);
    render(<DataGrid columns={columns} rows={many} />);
    const tops = () =>
      [0, 3, 10].map((r) => {
        const row = screen.getAllByRole('row').find((el) => el.getAttribute('data-row') === String(r))!;
        return row.style.top;
      });
    const at = (h: number) => [0, 3, 10].map((r) => `${HEADER_HEIGHT + r * h}px`);
    expect(tops()).toEqual(at(rowHeightOf('compact')));
    act(() => toggleGridDensity());
    try {
      expect(tops()).toEqual(at(rowHeightOf('comfortable')));
    } finally {
      act(() => toggleGridDensity());
    }
    expect(tops()).toEqual(at(rowHeightOf('compact')));
  });
});
