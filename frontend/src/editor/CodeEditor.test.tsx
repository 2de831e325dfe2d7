import { CompletionContext, type CompletionResult, type CompletionSource } from '@codemirror/autocomplete';
import { PostgreSQL } from '@codemirror/lang-sql';
import { EditorState } from '@codemirror/state';
import { runScopeHandlers } from '@codemirror/view';
import { cleanup, render } from '@testing-library/react';
import { createRef, type MutableRefObject } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CodeEditor, type CodeEditorHandle } from './CodeEditor';
import { COLLECTION_METHODS, CURSOR_METHODS, mongoCompletionSource, redisCompletionSource, sqlDialectOf } from './editorLanguage';

afterEach(cleanup);

function mount(props: Partial<Parameters<typeof CodeEditor>[0]> = {}) {
  const handle = createRef<CodeEditorHandle>() as MutableRefObject<CodeEditorHandle | null>;
  const utils = render(<CodeEditor value="" dialect="postgres" handleRef={handle} {...props} />);
  return { handle, view: handle.current!.view, ...utils };
}

function complete(source: CompletionSource, doc: string): CompletionResult | null {
  const state = EditorState.create({ doc });
  return source(new CompletionContext(state, doc.length, true)) as CompletionResult | null;
}

const labels = (r: CompletionResult | null) => (r ? r.options.map((o) => o.label) : null);

describe('CodeEditor', () => {
  it('turns a pasted multi-line text into one line in single-line mode', () => {
    const onChange = vi.fn();
    const { view } = mount({ singleLine: true, onChange, value: '{ a: 1 }' });
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: '{ a: 1,\r\n  b: 2\n\n}' }, userEvent: 'input.paste' });
    expect(view.state.doc.lines).toBe(1);
    expect(view.state.doc.toString()).toBe('{ a: 1,   b: 2 }');
    expect(onChange).toHaveBeenLastCalledWith('{ a: 1,   b: 2 }');
  });

  it('leaves Ctrl+Y to the keyboard map', () => {
    const { view } = mount({ value: 'select 1' });
    view.dispatch({ changes: { from: 8, insert: ' + 1' } });
    runScopeHandlers(view, new KeyboardEvent('keydown', { key: 'z', ctrlKey: true }), 'editor');
    expect(view.state.doc.toString()).toBe('select 1');
    const ctrlY = new KeyboardEvent('keydown', { key: 'y', ctrlKey: true, cancelable: true });
    expect(runScopeHandlers(view, ctrlY, 'editor')).toBe(false);
    expect(ctrlY.defaultPrevented).toBe(false);
    expect(view.state.doc.toString()).toBe('select 1');
  });

  it.each([
    { name: 'Mod-Enter runs', event: { key: 'Enter', ctrlKey: true }, run: 1, runAll: 0 },
    { name: 'Shift-Mod-Enter runs all', event: { key: 'Enter', ctrlKey: true, shiftKey: true }, run: 0, runAll: 1 },
    { name: 'plain Enter does not run', event: { key: 'Enter' }, run: 0, runAll: 0 },
  ])('run keys in a read-only editor: $name', ({ event, run, runAll }) => {
    const onRun = vi.fn();
    const onRunAll = vi.fn();
    const { view } = mount({ readOnly: true, value: 'select 1', onRun, onRunAll });
    runScopeHandlers(view, new KeyboardEvent('keydown', event), 'editor');
    expect(onRun).toHaveBeenCalledTimes(run);
    expect(onRunAll).toHaveBeenCalledTimes(runAll);
    expect(view.state.readOnly).toBe(true);
    expect(view.contentDOM.getAttribute('contenteditable')).toBe('false');
  });

  it('consumes the run key even without a handler, and Enter runs a single-line input', () => {
    const onRun = vi.fn();
    const { view } = mount({ singleLine: true, onRun, value: 'x' });
    expect(runScopeHandlers(view, new KeyboardEvent('keydown', { key: 'Enter' }), 'editor')).toBe(true);
    expect(onRun).toHaveBeenCalledWith(view);
    const other = mount({ value: 'y' });
    expect(runScopeHandlers(other.view, new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }), 'editor')).toBe(true);
  });

  it('applies value changes only when controlled, read-only or single-line', () => {
    const own = mount({ value: 'a' });
    own.rerender(<CodeEditor value="b" dialect="postgres" handleRef={own.handle} />);
    expect(own.view.state.doc.toString()).toBe('a');
    const ro = mount({ value: 'a', readOnly: true });
    ro.rerender(<CodeEditor value="b" dialect="postgres" readOnly handleRef={ro.handle} />);
    expect(ro.view.state.doc.toString()).toBe('b');
  });

  it('clears the handle on unmount', () => {
    const { handle, unmount } = mount();
    unmount();
    expect(handle.current).toBeNull();
  });
});

describe('editor languages', () => {
  const mongo = mongoCompletionSource(['users', 'orders']);
  it.each([
    { doc: 'db.us', want: ['users', 'orders', 'getCollection', 'runCommand'], from: 3 },
    { doc: 'db.', want: ['users', 'orders', 'getCollection', 'runCommand'], from: 3 },
    { doc: 'db.users.fi', want: COLLECTION_METHODS, from: 9 },
    { doc: "db.getCollection('a b').upd", want: COLLECTION_METHODS, from: 24 },
    { doc: 'db.users.find({}).so', want: CURSOR_METHODS, from: 18 },
    { doc: 'db.users.find({})  . ', want: null, from: 0 },
    { doc: 'const x = 1', want: null, from: 0 },
  ])('MongoDB completion of $doc', ({ doc, want, from }) => {
    const r = complete(mongo, doc);
    expect(labels(r)).toEqual(want);
    if (r) expect(r.from).toBe(from);
  });

  it('MongoDB options carry their kinds and inserted text', () => {
    const r = complete(mongo, 'db.')!;
    expect(r.options[0]).toMatchObject({ type: 'class', detail: 'collection' });
    expect(r.options[2]).toMatchObject({ type: 'function', apply: "getCollection('')", detail: 'any name' });
    expect(r.options[3]).toMatchObject({ apply: 'runCommand({ })' });
    expect(complete(mongo, 'db.users.f')!.options[0]).toMatchObject({ type: 'method', apply: 'aggregate(' });
  });

  const redis = redisCompletionSource([
    { name: 'GET', summary: 'Get the value of a key', group: 'string' },
    { name: 'CLIENT.LIST', summary: '', group: 'connection' },
  ]);
  it.each([
    { doc: 'GE', want: ['GET', 'CLIENT.LIST'] },
    { doc: '  ', want: ['GET', 'CLIENT.LIST'] },
    { doc: 'SET a\nG', want: ['GET', 'CLIENT.LIST'] },
    { doc: 'GET ke', want: null },
    { doc: 'SET "x', want: null },
  ])('Redis completion of $doc offers first words only', ({ doc, want }) => {
    expect(labels(complete(redis, doc))).toEqual(want);
  });

  it('Redis completion asked before the command list arrives answers once it has', async () => {
    let arrive: (list: { name: string; summary: string; group: string }[]) => void = () => {};
    const pending = redisCompletionSource(new Promise((resolve) => (arrive = resolve)));
    const answer = complete(pending, 'HGETA') as unknown as Promise<CompletionResult | null>;
    arrive([{ name: 'HGETALL', summary: '', group: 'hash' }]);
    expect(labels(await answer)).toEqual(['HGETALL']);
  });

  it('Redis options show the summary, else the group', () => {
    const r = complete(redis, '')!;
    expect(r.options.map((o) => o.detail)).toEqual(['Get the value of a key', 'connection']);
    expect(r.options[0].apply).toBe('GET ');
  });

  it.each([
    ['postgres', 'PostgreSQL'],
    ['sql', 'PostgreSQL'],
  ])('%s uses the %s dialect', (dialect) => {
    expect(sqlDialectOf(dialect)).toBe(PostgreSQL);
  });

  it.each(['mysql', 'mariadb', 'sqlite', 'duckdb'])('%s has a dialect of its own', (dialect) => {
    expect(sqlDialectOf(dialect)).not.toBe(PostgreSQL);
  });
});
