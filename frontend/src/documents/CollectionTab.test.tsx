import { EditorView } from '@codemirror/view';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DocChangeSet, DocPage } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fakeBackend, flush, type Handler } from '@/test/fakeBackend';
import { fakeLayout } from '@/test/jsdomLayout';
import { preview, statement } from '@/writes/testPreviews';
import { CollectionTab } from './CollectionTab';

const KEY = 'conn:m1';
const col = (name: string, type: string) => ({ name, type, primaryKey: name === '_id', nullable: true });
const people: DocPage = {
  columns: [col('_id', 'int'), col('name', 'string'), col('tags', 'array')],
  rows: [
    ['1', 'ann', '[ "a" ]'],
    ['2', 'bob', null],
    ['3', 'cyd', null],
  ],
  docs: ["{\n  _id: 1,\n  name: 'ann',\n  tags: [ 'a' ]\n}", "{\n  _id: 2,\n  name: 'bob'\n}", "{\n  _id: 3,\n  name: 'cyd'\n}"],
  ids: ['1', '2', '3'],
  hasMore: true,
  missing: [[], [2], []],
};
const empty: DocPage = { columns: [], rows: [], docs: [], ids: [], hasMore: false, missing: [] };

beforeEach(() => {
  useAppStore.setState(initialState());
  fakeLayout({ width: 900, height: 600 });
});
afterEach(cleanup);

const settle = async () => {
  for (let i = 0; i < 6; i++) await act(flush);
};

async function mount(handlers: Record<string, Handler>) {
  const backend = fakeBackend({ 'ClientService.ListTables': () => [], ...handlers });
  useAppStore.setState({ sessions: { [KEY]: { info: { key: KEY, kind: 'mongodb', env: 'local' }, favorites: [] } as unknown as SessionEntry } });
  render(<CollectionTab tab={{ id: 't1', kind: 'table', sessionKey: KEY, database: 'app', schema: '', table: 'people', view: 'data' }} active />);
  await settle();
  return backend;
}

const cell = (r: number, c: number) => document.querySelector(`[data-r="${r}"][data-c="${c}"]`) as HTMLElement;
const grid = () => screen.getByRole('grid');
const lastToast = () => useAppStore.getState().toasts.at(-1);

function editCell(r: number, c: number, text: string) {
  fireEvent.mouseDown(cell(r, c), { button: 0 });
  fireEvent.doubleClick(cell(r, c));
  const input = screen.getByLabelText('Cell value') as HTMLInputElement;
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: 'Enter' });
}

function typeInPanel(text: string) {
  const view = EditorView.findFromDOM(screen.getByTestId('document-panel').querySelector('.cm-editor') as HTMLElement)!;
  act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } }));
}

function markDeleted(r: number) {
  fireEvent.mouseDown(cell(r, 1), { button: 0 });
  fireEvent.keyDown(grid(), { key: 'Delete' });
}

describe('CollectionTab', () => {
  it('shows a field the document lacks as a faint dash and a real null as NULL', async () => {
    await mount({ 'ClientService.GetDocuments': () => people });
    expect(cell(1, 2).textContent).toBe('—');
    expect(cell(2, 2).textContent).toBe('NULL');
    expect(cell(0, 2).textContent).toBe('[ "a" ]');
  });

  it('counts staged edits in the footer and asks before paging away from them', async () => {
    const backend = await mount({ 'ClientService.GetDocuments': () => people });
    expect(screen.getByTestId('doc-range').textContent).toBe('1–3+ documents');
    editCell(0, 1, 'anne');
    markDeleted(2);
    await settle();
    expect(screen.getByTestId('pending-count').textContent).toBe('2 pending changes');

    fireEvent.click(screen.getByRole('button', { name: 'Next Page' }));
    await settle();
    expect(useAppStore.getState().confirmState).toMatchObject({ title: 'Discard pending changes?', message: 'You have 2 uncommitted change(s).', confirmLabel: 'Discard' });
    await act(async () => useAppStore.getState().confirmState!.resolve(false));
    await settle();
    expect(screen.getByTestId('page-number').textContent).toBe('Page 1');
    expect(backend.count('ClientService.GetDocuments')).toBe(1);

    // An edit back to the loaded value drops it.
    editCell(0, 1, 'ann');
    await settle();
    expect(screen.getByTestId('pending-count').textContent).toBe('1 pending change');
  });

  it('commits on an open connection, says Saved with the documents affected and reloads', async () => {
    let sent: DocChangeSet | null = null;
    const backend = await mount({
      'ClientService.GetDocuments': () => people,
      'ClientService.CommitDocChanges': (_k: string, _d: string, cs: DocChangeSet) => {
        sent = cs;
        return { results: [{ statement: 'a', page: null, value: '', rowsAffected: 1, error: '', durationMs: 1 }, { statement: 'b', page: null, value: '', rowsAffected: 1, error: '', durationMs: 1 }], entryId: 4, fullTable: null };
      },
    });
    editCell(1, 1, 'bobby');
    markDeleted(2);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Commit/ }));
    await settle();
    expect(sent).toEqual({
      collection: 'people',
      updates: [{ id: '2', set: { name: { text: 'bobby', type: 'string' } }, unset: [], doc: '', orig: people.docs[1] }],
      inserts: [],
      deletes: ['3'],
      deletedDocs: [people.docs[2]],
      restores: [],
    });
    expect(lastToast()).toMatchObject({ kind: 'success', title: 'Saved', detail: '2 documents affected' });
    expect(backend.count('ClientService.GetDocuments')).toBe(2);
    // A deletion changes the collection list.
    expect(backend.count('ClientService.ListTables')).toBe(1);
    expect(screen.queryByTestId('pending-count')).toBeNull();
  });

  it.each([
    {
      name: 'a failed first statement: nothing was changed',
      results: [{ rowsAffected: 0, error: 'E11000 duplicate key' }],
      title: 'Save failed — nothing was changed',
    },
    {
      name: 'a failed second statement after one was applied',
      results: [
        { rowsAffected: 1, error: '' },
        { rowsAffected: 0, error: 'bad\n\nThe statements before this one were applied (this server has no transactions).' },
      ],
      title: 'Save failed',
    },
  ])('a reply carrying a statement error is a failure, never "Saved": $name', async ({ results, title }) => {
    await mount({
      'ClientService.GetDocuments': () => people,
      'ClientService.CommitDocChanges': () => ({
        results: results.map((r) => ({ statement: 's', page: null, value: '', durationMs: 1, ...r })),
        entryId: 9,
        fullTable: null,
      }),
    });
    editCell(1, 1, 'bobby');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Commit/ }));
    await settle();
    expect(lastToast()).toMatchObject({ kind: 'error', title, detail: results.at(-1)!.error });
    expect(useAppStore.getState().toasts.some((t) => t.title === 'Saved')).toBe(false);
    expect(screen.getByTestId('pending-count').textContent).toBe('1 pending change');
  });

  it('reviews the commit on a guarded connection: dismissing keeps the edits, applying saves', async () => {
    const backend = await mount({
      'ClientService.GetDocuments': () => people,
      'ClientService.CommitDocChanges': () => {
        throw new Error("brume:needs-preview This connection is confirm: review changes before they're applied");
      },
      'ClientService.PreviewDocWrite': () => preview({ kind: 'mongodb', statements: [statement({ op: 'update', rowsAffected: 1 })] }),
      'ClientService.ApplyWrite': () => ({ entryId: 3, results: [], statements: [statement({ rowsAffected: 1 })], durationMs: 2 }),
    });
    editCell(0, 1, 'anne');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Commit/ }));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ClientService.PreviewDocWrite')?.args[2]).toMatchObject({ script: '', changeSet: { collection: 'people' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(screen.getByTestId('pending-count').textContent).toBe('1 pending change');

    fireEvent.click(screen.getByRole('button', { name: /^Commit/ }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Apply/ }));
    await settle();
    expect(lastToast()).toMatchObject({ kind: 'success', title: 'Saved', detail: '1 document affected' });
    expect(screen.queryByTestId('pending-count')).toBeNull();
  });

  it.each([
    { name: 'in a rolled-back transaction', error: "E11000 duplicate key\n\nNothing was changed: the script runs in one transaction, which was rolled back.", title: 'Save failed — nothing was changed' },
    { name: 'after applied statements', error: 'E11000 duplicate key\n\nThe statements before this one were applied (this server has no transactions).', title: 'Save failed' },
  ])('a commit failing $name says what happened', async ({ error, title }) => {
    await mount({
      'ClientService.GetDocuments': () => people,
      'ClientService.CommitDocChanges': () => {
        throw new Error(error);
      },
    });
    markDeleted(1);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /^Commit/ }));
    await settle();
    expect(lastToast()).toMatchObject({ kind: 'error', title, detail: error });
    expect(screen.getByTestId('pending-count').textContent).toBe('1 pending change');
  });

  it('keeps a document edit that does not parse staged and reports the error', async () => {
    await mount({
      'ClientService.GetDocuments': () => people,
      'ClientService.CommitDocChanges': () => {
        throw new Error("line 1: unexpected '}'");
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
    typeInPanel('{ _id: 1, name: }');
    await settle();
    const panel = screen.getByTestId('document-panel');
    expect(panel.textContent).toContain('EDITED');
    fireEvent.click(screen.getByRole('button', { name: /^Commit/ }));
    await settle();
    expect(lastToast()).toMatchObject({ kind: 'error', title: 'Save failed — nothing was changed', detail: "line 1: unexpected '}'" });
    expect(screen.getByTestId('pending-count').textContent).toBe('1 pending change');
    fireEvent.click(screen.getByRole('button', { name: 'Revert Document Edit' }));
    await settle();
    expect(screen.queryByTestId('pending-count')).toBeNull();
    expect(panel.textContent).not.toContain('EDITED');
  });

  it('inserts into an empty collection through the panel, in editing mode', async () => {
    await mount({ 'ClientService.GetDocuments': () => empty });
    expect(screen.getByText('This collection is empty')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Insert document' }));
    await settle();
    const panel = screen.getByTestId('document-panel');
    expect(panel.textContent).toContain('New document #1');
    expect(panel.textContent).toContain('NEW');
    expect(screen.getByRole('button', { name: 'Remove' })).toBeTruthy();
    expect(screen.getByTestId('pending-count').textContent).toBe('1 pending change');
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await settle();
    expect(screen.queryByTestId('pending-count')).toBeNull();
    expect(panel.textContent).toContain('Select a document to inspect');
  });

  it.each([
    { name: 'a saved file', answer: () => '/tmp/people.csv', toast: { kind: 'success', title: 'Exported people', detail: '/tmp/people.csv' } },
    { name: 'a cancelled dialog', answer: () => '', toast: undefined },
    {
      name: 'a failure',
      answer: () => {
        throw new Error('Filter: expected a value');
      },
      toast: { kind: 'error', title: 'Export failed', detail: 'Filter: expected a value' },
    },
  ])('exports every matching document: $name', async ({ answer, toast }) => {
    const backend = await mount({ 'ClientService.GetDocuments': () => people, 'ClientService.ExportDocuments': answer });
    fireEvent.click(screen.getByRole('button', { name: /^Export/ }));
    fireEvent.click(screen.getByText('Export as CSV (.csv)'));
    await settle();
    expect(backend.calls.find((c) => c.name === 'ClientService.ExportDocuments')?.args.slice(2)).toEqual([
      { collection: 'people', filter: '', sort: '', projection: '', skip: 0, limit: 0 },
      'csv',
    ]);
    expect(lastToast()).toEqual(toast ? expect.objectContaining(toast) : undefined);
  });
});
