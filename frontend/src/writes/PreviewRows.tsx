import { AlertTriangle, Check, ChevronRight, Info } from 'lucide-react';
import { useState } from 'react';
import type { RevertConflict, RowChange, RowValues, StatementChange } from '@/api/gen/types';
import { formatCount } from '@/lib/format';
import { NullChip } from '@/ui/badges';
import { cx } from '@/ui/cx';
import { MISSING_FIELD } from '@/documents/collectionModel';
import { engineFamily } from '@/lib/engines';
import { changedColumns, keyText, MAX_LISTED_ROWS, moreRowsText, reasonNote, unitsOf, type WriteUnitLabels } from './previewText';

const MAX_SHOWN_COLUMNS = 4;

const opTones: Record<string, string> = {
  update: 'bg-sky-500/15 text-sky-400 light:text-sky-700',
  delete: 'bg-rose-500/15 text-rose-400 light:text-rose-700',
  insert: 'bg-emerald-500/15 text-emerald-400 light:text-emerald-700',
};

export function OpChip({ op, units }: { op: string; units: WriteUnitLabels }) {
  return (
    <span
      className={cx(
        'inline-flex h-[18px] shrink-0 items-center rounded px-1.5 font-mono text-2xs font-semibold tracking-wide',
        opTones[op] ?? 'bg-[var(--surface-chip)] text-fg-muted',
      )}
    >
      {op === 'other' ? units.other : op.toUpperCase()}
    </span>
  );
}

export function PreviewValue({ value, struck }: { value: string | null | undefined; struck?: boolean }) {
  if (value === null || value === undefined) return <NullChip />;
  if (value === '') return <span className="font-mono text-xs text-fg-faint">''</span>;
  return (
    <span
      title={value.length > 60 ? value : undefined}
      className={cx('inline-block max-w-[260px] truncate align-bottom font-mono text-xs text-fg', struck && 'text-fg-subtle line-through')}
    >
      {value}
    </span>
  );
}

// A document field the image does not have: a faint dash, as the grid shows it, apart from null.
export function ImageValue({ image, column, documents, struck }: { image: RowValues | null | undefined; column: string; documents: boolean; struck?: boolean }) {
  if (documents && image && !(column in image)) {
    return (
      <span title="No such field" className="font-mono text-xs text-fg-faint">
        {MISSING_FIELD}
      </span>
    );
  }
  return <PreviewValue value={image?.[column]} struck={struck} />;
}

function columnsOf(image: RowValues | null | undefined): string[] {
  return image ? Object.keys(image) : [];
}

export function PreviewRowLine({
  row,
  op,
  primaryKey,
  pending,
  units,
  documents = false,
}: {
  row: RowChange;
  op: string;
  primaryKey: string[] | null;
  pending: boolean;
  units: WriteUnitLabels;
  documents?: boolean;
}) {
  const [open, setOpen] = useState(false);
  // A renamed key is gone from its old name and appears under the new one.
  if (op === 'rename') op = row.after || pending ? 'insert' : 'delete';
  // A row that a REPLACE or an upsert overwrote shows what it held.
  if (op === 'insert' && row.before) op = row.after ? 'update' : 'delete';
  const key = keyText(row.key, primaryKey);
  const changed = op === 'update' ? changedColumns(row.before, row.after, !documents) : [];
  const imageCols = columnsOf(op === 'delete' ? row.before : row.after);
  const shown = pending ? [] : op === 'update' ? changed : imageCols.slice(0, MAX_SHOWN_COLUMNS);
  const rest = op === 'update' ? 0 : imageCols.length - shown.length;
  const allCols = [...new Set([...columnsOf(row.before), ...columnsOf(row.after)])];

  return (
    <div className="border-b border-line-soft last:border-b-0">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full min-w-0 items-center gap-2 px-2 py-1 text-left hover:bg-hover"
      >
        <ChevronRight className={cx('size-3 shrink-0 text-fg-faint transition-transform', open && 'rotate-90')} />
        <span title={key} className="w-[140px] shrink-0 truncate font-mono text-xs text-fg-muted">
          {key}
        </span>
        <span className="flex min-w-0 flex-1 items-center gap-3 overflow-hidden text-xs">
          {pending ? (
            <span className="text-fg-subtle italic">New values appear once applied</span>
          ) : shown.length === 0 ? (
            <span className="text-fg-subtle italic">No values changed</span>
          ) : (
            shown.map((c) => (
              <span key={c} className="inline-flex min-w-0 shrink-0 items-center gap-1">
                <span className="text-fg-subtle">{c}</span>
                {op === 'update' ? (
                  <>
                    <ImageValue image={row.before} column={c} documents={documents} struck />
                    <span className="text-fg-faint">→</span>
                    <ImageValue image={row.after} column={c} documents={documents} />
                  </>
                ) : (
                  <PreviewValue value={op === 'delete' ? row.before?.[c] : row.after?.[c]} struck={op === 'delete'} />
                )}
              </span>
            ))
          )}
          {!pending && rest > 0 && (
            <span className="shrink-0 text-fg-faint">
              + {rest} more {rest === 1 ? units.field.toLowerCase() : units.fields}
            </span>
          )}
        </span>
      </button>
      {open && (
        <div className="px-7 pb-2">
          <table className="w-full border-collapse text-xs">
            <thead>
              <tr className="text-left text-2xs tracking-wide text-fg-subtle uppercase">
                <th className="py-1 pr-3 font-medium">{units.field}</th>
                <th className="py-1 pr-3 font-medium">Before</th>
                <th className="py-1 font-medium">{pending ? 'After — appears once applied' : 'After'}</th>
              </tr>
            </thead>
            <tbody>
              {allCols.map((c) => (
                <tr key={c} className={cx('border-t border-line-soft', op === 'update' && changed.includes(c) && 'bg-sky-500/10')}>
                  <td className="py-1 pr-3 font-mono text-fg-muted">{c}</td>
                  <td className="py-1 pr-3">{row.before ? <ImageValue image={row.before} column={c} documents={documents} /> : <span className="text-fg-faint">—</span>}</td>
                  <td className="py-1">{row.after ? <ImageValue image={row.after} column={c} documents={documents} /> : <span className="text-fg-faint">—</span>}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

export function StatementCard({ statement: s, plain, kind }: { statement: StatementChange; plain: boolean; kind: string }) {
  const units = unitsOf(kind);
  const raw = plain || s.op === 'other';
  const note = reasonNote(s.reason);
  const rows = s.rows ?? [];
  const listed = rows.slice(0, MAX_LISTED_ROWS);
  const more = moreRowsText(s, rows.length, units);
  return (
    <section data-statement className="overflow-hidden rounded-lg bg-[var(--surface-well)] ring-1 ring-line-soft ring-inset">
      <header className="flex min-w-0 items-center gap-2 border-b border-line-soft px-2.5 py-1.5 text-sm">
        <OpChip op={s.op} units={units} />
        {s.table && <span className="truncate font-mono text-xs font-medium text-fg">{s.table}</span>}
        {!raw && (
          <span className="shrink-0 text-xs text-fg-subtle tabular-nums">
            · {formatCount(s.rowsAffected)} {s.rowsAffected === 1 ? units.one : units.many}
          </span>
        )}
        {s.undoable && !plain && (
          <span className="ml-auto inline-flex shrink-0 items-center gap-1 text-xs text-emerald-400 light:text-emerald-600">
            <Check className="size-3.5" /> can undo
          </span>
        )}
      </header>
      {(raw || !s.undoable) && (
        <div className="flex items-start gap-1.5 border-b border-line-soft bg-amber-500/8 px-2.5 py-1.5 text-xs text-amber-400 light:text-amber-700">
          <AlertTriangle className="mt-px size-3.5 shrink-0" />
          <span>
            {raw ? "This change can't be previewed or undone" : "This change can't be undone"}
            {note && ` — ${note}`}
          </span>
        </div>
      )}
      {!raw && s.undoable && note && (
        <div data-note className="flex items-start gap-1.5 border-b border-line-soft px-2.5 py-1.5 text-xs text-fg-muted">
          <Info className="mt-px size-3.5 shrink-0" />
          <span>{note}</span>
        </div>
      )}
      {raw ? (
        <pre className="selectable overflow-x-auto px-2.5 py-2 font-mono text-xs leading-5 whitespace-pre-wrap text-fg">{s.sql}</pre>
      ) : listed.length === 0 ? (
        <div className="px-2.5 py-2 text-xs text-fg-subtle">No {units.many} match.</div>
      ) : (
        <div className="max-h-[320px] overflow-auto">
          {listed.map((r, i) => (
            <PreviewRowLine key={i} row={r} op={s.op} primaryKey={s.primaryKey} pending={s.afterPending} units={units} documents={engineFamily(kind) === 'document'} />
          ))}
          {more && <div className="px-2.5 py-1.5 text-xs text-fg-subtle">{more}</div>}
        </div>
      )}
    </section>
  );
}

export function RevertConflictList({ conflicts, kind }: { conflicts: RevertConflict[]; kind: string }) {
  const units = unitsOf(kind);
  const documents = engineFamily(kind) === 'document';
  const unit = units.one;
  const Unit = unit[0].toUpperCase() + unit.slice(1);
  const head = conflicts.length === 1 ? `1 ${unit} has` : `${formatCount(conflicts.length)} ${units.many} have`;
  return (
    <div role="alert" className="rounded-lg bg-rose-500/10 p-3 text-sm ring-1 ring-rose-500/30 ring-inset">
      <div className="font-medium text-rose-400 light:text-rose-700">
        {head} changed since this change was made. Reverting would overwrite those edits, so it's blocked.
      </div>
      <ul className="mt-2 flex flex-col gap-1.5">
        {conflicts.map((c, i) => (
          <li key={i} className="text-xs">
            <div className="font-mono text-fg">
              {c.table} · {keyText(c.key, null)}
            </div>
            <div className="mt-0.5 flex flex-wrap items-center gap-x-3 gap-y-1 text-fg-muted">
              {!c.current ? (
                <span>{Unit} has since been deleted</span>
              ) : !c.expected ? (
                <span>A {unit} with this key has since been inserted</span>
              ) : (
                changedColumns(c.expected, c.current, !documents).map((col) => (
                  <span key={col} className="inline-flex items-center gap-1">
                    <span className="font-mono">{col}</span>
                    <span className="text-fg-faint">expected</span>
                    <ImageValue image={c.expected} column={col} documents={documents} />
                    <span className="text-fg-faint">now</span>
                    <ImageValue image={c.current} column={col} documents={documents} />
                  </span>
                ))
              )}
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
