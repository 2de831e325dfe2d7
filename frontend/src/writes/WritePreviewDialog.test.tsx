import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Preview, RowChange } from '@/api/gen/types';
import { preview, statement } from './testPreviews';
import { WritePreviewDialog } from './WritePreviewDialog';

afterEach(cleanup);

const show = (p: Preview, banner: string | null = null) =>
  render(<WritePreviewDialog preview={p} busy={false} banner={banner} onApply={() => {}} onClose={() => {}} />);
const text = () => screen.getByRole('dialog').textContent ?? '';
const apply = () => screen.getByRole('button', { name: /^(Apply|Revert)/ }) as HTMLButtonElement;

const manyRows = Array.from({ length: 200 }, (_, i) => ({ key: { id: String(i) }, before: { id: String(i), n: 'a' }, after: null }));

describe('review dialog', () => {
  // Each case: the preview, texts that must appear, texts that must not, the main button's label and state.
  it.each<[string, Preview, string[], string[], string, boolean]>([
    [
      'revert with conflicts: conflict box, no statements, Revert disabled',
      preview({
        previewId: '',
        revertOf: 5,
        statements: [],
        conflicts: [
          { table: 'users', key: { id: '1' }, expected: { id: '1', name: 'Grace' }, current: { id: '1', name: 'Linus' } },
          { table: 'users', key: { id: '2' }, expected: { id: '2' }, current: null },
          { table: 'users', key: { id: '3' }, expected: null, current: { id: '3' } },
        ],
      }),
      [
        'Review revert',
        "3 rows have changed since this change was made. Reverting would overwrite those edits, so it's blocked.",
        'users · id=1',
        'nameexpectedGracenowLinus',
        'Row has since been deleted',
        'A row with this key has since been inserted',
      ],
      ['Show SQL'],
      'Revert',
      true,
    ],
    [
      'locked without an authenticator: the name is typed, Apply waits for it',
      preview({ protection: 'locked', env: 'production', authFallback: true }),
      ['no password prompt can be shown here', 'Production', 'Locked'],
      ['Touch ID', 'Mac'],
      'Apply',
      true,
    ],
    [
      'locked with an authenticator',
      preview({ protection: 'locked', requiresAuth: true }),
      ['Locked'],
      ['Touch ID', 'no password prompt'],
      'Apply with Password',
      false,
    ],
    [
      'plain preview: the SQL, the heading, no toggle',
      preview({ plain: true, undoable: false, statements: [statement({ op: 'other', sql: 'CREATE INDEX i ON users (name)', rows: [], undoable: false, reason: "DDL can't be previewed or undone" })] }),
      ['SQL', 'CREATE INDEX i ON users (name)', "This change can't be previewed or undone"],
      ['Show SQL', '— DDL', '· 0 rows'],
      'Apply',
      false,
    ],
    [
      'PostgreSQL insert: sequence note',
      preview({ statements: [statement({ op: 'insert', rows: [{ key: { id: '9' }, before: null, after: { id: '9', name: 'Eve' } }] })] }),
      ["Previewing advanced the table's ID sequence.", 'INSERT', 'id=9', 'Eve'],
      [],
      'Apply',
      false,
    ],
    [
      'MongoDB without transactions: pending values',
      preview({
        kind: 'mongodb',
        env: 'local',
        protection: 'confirm',
        statements: [statement({ op: 'update', table: 'orders', primaryKey: ['_id'], afterPending: true, rows: [{ key: { _id: 'a1' }, before: { _id: 'a1', n: '1' }, after: null }] })],
      }),
      ['This server has no transactions, so each statement applies on its own.', 'New values appear once applied', '1 document', 'Show command'],
      ['Local', "sequence"],
      'Apply',
      false,
    ],
    [
      '6000 affected rows: 200 listed and the too-many note',
      preview({ statements: [statement({ op: 'delete', rowsAffected: 6000, truncated: true, rows: manyRows })] }),
      ['· 6,000 rows', '6,000 rows (too many to preview in full; first 200 shown)'],
      [],
      'Apply',
      false,
    ],
    [
      'statement that cannot be undone, with its reason',
      preview({ undoable: false, statements: [statement({ undoable: false, reason: 'the table has no primary key' })] }),
      ["This change can't be undone — the table has no primary key"],
      ['can undo'],
      'Apply',
      false,
    ],
    [
      'no rows match',
      preview({ statements: [statement({ rowsAffected: 0, rows: [] })] }),
      ['No rows match.', '· 0 rows', 'can undo'],
      [],
      'Apply',
      false,
    ],
  ])('%s', (_, p, present, absent, label, disabled) => {
    show(p);
    for (const t of present) expect(text()).toContain(t);
    for (const t of absent) expect(text()).not.toContain(t);
    expect(apply().textContent).toMatch(new RegExp(`^${label}`));
    expect(apply().disabled).toBe(disabled);
  });

  it('where nothing can authenticate, Apply waits for the connection name and sends it', () => {
    const applied: (string | undefined)[] = [];
    render(
      <WritePreviewDialog
        preview={preview({ protection: 'locked', connName: 'Prod DB', authFallback: true })}
        busy={false}
        banner={null}
        onApply={(typed) => applied.push(typed)}
        onClose={() => {}}
      />,
    );
    const field = screen.getByRole('textbox', { name: 'Connection name' });
    for (const [typed, enabled] of [['prod', false], ['Prod D', false], ['  prod   db ', true], ['PROD DB', true]] as const) {
      fireEvent.change(field, { target: { value: typed } });
      expect(apply().disabled, typed).toBe(!enabled);
    }
    fireEvent.click(apply());
    expect(applied).toEqual(['PROD DB']);
  });

  it('lists at most 200 rows of a statement', () => {
    const rows = Array.from({ length: 450 }, (_, i) => ({ key: { id: String(i) }, before: { id: String(i) }, after: null }));
    show(preview({ statements: [statement({ op: 'delete', rowsAffected: 450, rows })] }));
    const card = screen.getByRole('dialog').querySelector('[data-statement]') as HTMLElement;
    expect(within(card).getAllByRole('button', { expanded: false })).toHaveLength(200);
    expect(card.textContent).toContain('and 250 more rows');
  });

  it('an update line shows old and new values; expanding shows every column with the change tinted', () => {
    show(
      preview({
        statements: [statement({ rows: [{ key: { id: '1' }, before: { id: '1', name: 'Ada', email: null }, after: { id: '1', name: 'Grace', email: null } }] })],
      }),
    );
    const line = screen.getByRole('button', { expanded: false, name: /id=1/ });
    expect(line.textContent).toContain('nameAda→Grace');
    expect(line.textContent).not.toContain('email');
    fireEvent.click(line);
    const table = screen.getByRole('table');
    const rows = within(table).getAllByRole('row');
    expect(rows.map((r) => r.textContent)).toEqual(['ColumnBeforeAfter', 'id11', 'nameAdaGrace', 'emailNULLNULL']);
    expect(rows[2].className).toContain('bg-sky-500/10');
    expect(rows[1].className).not.toContain('bg-sky-500/10');
  });

  it('an insert line lists four columns and counts the rest; empty text shows two quotes', () => {
    const after = { id: '1', a: '', b: 'x', c: 'y', d: 'z', e: 'w' };
    show(preview({ statements: [statement({ op: 'insert', rows: [{ key: { id: '1' }, before: null, after }] })] }));
    const line = screen.getByRole('button', { expanded: false, name: /id=1/ });
    expect(line.textContent).toContain("a''");
    expect(line.textContent).toContain('+ 2 more columns');
    fireEvent.click(line);
    expect(within(screen.getByRole('table')).getAllByRole('row')[1].textContent).toBe('id—1');
  });

  it('one column or field past the four shown is counted in the singular', () => {
    const cases: [Preview['kind'], string][] = [
      ['postgres', '+ 1 more column'],
      ['mongodb', '+ 1 more field'],
    ];
    for (const [kind, want] of cases) {
      const after = { id: '1', a: 'p', b: 'q', c: 'r', d: 's' };
      show(preview({ kind, statements: [statement({ op: 'insert', rows: [{ key: { id: '1' }, before: null, after }] })] }));
      const line = screen.getByRole('button', { expanded: false, name: /id=1/ });
      expect(line.textContent).toContain(want);
      expect(line.textContent).not.toContain(`${want}s`);
      cleanup();
    }
  });

  it('a row a REPLACE or an upsert overwrote shows what it held, beside the new row', () => {
    const rows: RowChange[] = [
      { key: { id: '2' }, before: { id: '2', v: 'v3' }, after: { id: '2', v: 'odku' } },
      { key: { id: '1' }, before: { id: '1', v: 'gone' }, after: null },
      { key: { id: '4' }, before: null, after: { id: '4', v: 'new' } },
    ];
    show(preview({ kind: 'mariadb', undoable: false, statements: [statement({ op: 'insert', rowsAffected: 3, undoable: false, reason: 'ON DUPLICATE KEY UPDATE changes existing rows', rows })] }));
    expect(screen.getByRole('button', { name: /id=2/ }).textContent).toContain('vv3→odku');
    const gone = screen.getByRole('button', { name: /id=1/ });
    expect(gone.textContent).toContain('vgone');
    expect([...gone.querySelectorAll('.line-through')].map((e) => e.textContent)).toEqual(['1', 'gone']);
    expect(screen.getByRole('button', { name: /id=4/ }).textContent).toContain('vnew');
  });

  it('a document review tells a missing field from null, in the line and expanded', () => {
    const rows: RowChange[] = [
      { key: { _id: '1' }, before: { _id: '1', n: 'a' }, after: { _id: '1', n: 'a', archived: 'true' } },
      { key: { _id: '2' }, before: { _id: '2', gone: null }, after: { _id: '2' } },
    ];
    show(preview({ kind: 'mongodb', statements: [statement({ table: 'orders', primaryKey: ['_id'], rowsAffected: 2, rows })] }));
    const added = screen.getByRole('button', { name: /_id=1/ });
    expect(added.textContent).toContain('archived—→true');
    expect(added.textContent).not.toContain('NULL');
    expect(screen.getByRole('button', { name: /_id=2/ }).textContent).toContain('goneNULL→—');
    fireEvent.click(added);
    const table = within(screen.getByRole('table')).getAllByRole('row');
    expect(table.map((r) => r.textContent)).toEqual(['FieldBeforeAfter', '_id11', 'naa', 'archived—true']);
  });

  it('the SQL toggle shows the statements as one script', () => {
    show(preview({ statements: [statement({ sql: 'UPDATE a SET x = 1;' }), statement({ sql: 'DELETE FROM b WHERE id = 2', op: 'delete' })] }));
    fireEvent.click(screen.getByRole('button', { name: 'Show SQL' }));
    const lines = [...screen.getByRole('dialog').querySelectorAll('[data-statement-text] .cm-line')].map((l) => l.textContent);
    expect(lines).toEqual(['UPDATE a SET x = 1;', 'DELETE FROM b WHERE id = 2;']);
    expect(screen.getByRole('button', { name: 'Hide SQL' })).toBeTruthy();
  });

  it('the banner is shown above the statements, and production is accented', () => {
    show(preview({ env: 'production', protection: 'locked' }), 'Data changed since you previewed it — review again');
    expect(screen.getByRole('status').textContent).toBe('Data changed since you previewed it — review again');
    expect(screen.getByRole('dialog').querySelector('[data-accent="danger"]')).not.toBeNull();
    expect(apply().className).toContain('bg-production');
  });

  it('a long value is cut with its full text as tooltip', () => {
    const long = 'x'.repeat(61);
    show(preview({ statements: [statement({ rows: [{ key: { id: '1' }, before: { id: '1', note: 'short' }, after: { id: '1', note: long } }] })] }));
    expect(screen.getByTitle(long).textContent).toBe(long);
    expect(screen.queryByTitle('short')).toBeNull();
  });

  it('shows the note of an undoable statement, such as a Redis TTL the revert resets', () => {
    const note = "The key's time to live changed after the write (now 8m 20s); the revert restores it as it was before the write (absent)";
    show(preview({ kind: 'redis', revertOf: 3, statements: [statement({ op: 'delete', table: 'k', reason: note })] }));
    expect(text()).toContain(note);
    expect(text()).toContain('can undo');
    expect(text()).not.toContain("This change can't be undone");
  });
});
