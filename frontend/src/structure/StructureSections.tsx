import { Copy, KeyRound, Pencil, SquareArrowOutUpRight, Trash2 } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import type { ColumnInfo, IndexInfo, TableStructure } from '@/api/gen/types';
import { CodeEditor } from '@/editor/CodeEditor';
import { isMysqlFamily } from '@/lib/sqlTextTools';
import { formatBytes, formatCount } from '@/lib/format';
import { NullChip } from '@/ui/badges';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { TextInput } from '@/ui/inputs';
import { autoIncrementValue, isGeneratedColumn } from './structureSql';

const th = 'sticky top-0 z-[1] border-b border-[var(--grid-header-line)] bg-[var(--surface-grid-header)] px-3 py-1.5 text-left text-2xs font-semibold tracking-wide text-fg-subtle uppercase';
const td = 'border-b border-[var(--grid-line)] px-3 py-1.5 align-top';

function Table({ heads, children }: { heads: string[]; children: ReactNode }) {
  return (
    <table className="w-full border-separate border-spacing-0 text-sm">
      <thead>
        <tr>
          {heads.map((h, i) => (
            <th key={i} className={th}>
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>{children}</tbody>
    </table>
  );
}

const Empty = ({ children }: { children: ReactNode }) => <div className="p-8 text-center text-sm text-fg-subtle">{children}</div>;

export function ColumnsSection({ s, view, onEdit, onDrop }: { s: TableStructure; view: boolean; onEdit: (c: ColumnInfo) => void; onDrop: (c: ColumnInfo) => void }) {
  return (
    <Table heads={['#', 'Name', 'Type', 'Nullable', 'Default', 'Comment', ...(view ? [] : [''])]}>
      {s.columns.map((c) => (
        <tr key={c.name} className="group hover:bg-[var(--surface-grid-row-hover)]">
          <td className={cx(td, 'w-10 text-fg-faint tabular-nums')}>{c.position}</td>
          <td className={cx(td, 'font-mono text-[12px] font-medium')}>
            <span className="inline-flex items-center gap-1.5">
              {c.primaryKey && <KeyRound aria-label="Primary key" className="size-3 text-amber-400" />}
              {c.name}
              {c.autoIncrement && <span className="rounded bg-sky-500/12 px-1 text-2xs font-semibold text-sky-400 light:text-sky-700">AUTO</span>}
              {isGeneratedColumn(c) && (
                <span className="rounded bg-violet-500/12 px-1 text-2xs font-semibold text-violet-300 light:text-violet-700">GENERATED</span>
              )}
            </span>
          </td>
          <td className={cx(td, 'font-mono text-[12px] text-violet-300 light:text-violet-700')}>{c.type}</td>
          <td className={cx(td, 'text-xs', c.nullable ? 'text-fg-subtle' : 'text-fg')}>{c.nullable ? 'YES' : 'NO'}</td>
          <td className={cx(td, 'font-mono text-[12px] text-fg-muted')}>{c.default !== null ? c.default : c.nullable ? <NullChip /> : null}</td>
          <td className={cx(td, 'text-xs text-fg-muted')}>{c.comment}</td>
          {!view && (
            <td className={cx(td, 'w-16 text-right')}>
              <span className="invisible inline-flex gap-0.5 group-hover:visible">
                <IconButton size="sm" label={`Edit ${c.name}`} onClick={() => onEdit(c)}>
                  <Pencil className="size-3" />
                </IconButton>
                <IconButton size="sm" label={`Drop ${c.name}`} onClick={() => onDrop(c)} className="hover:text-rose-400">
                  <Trash2 className="size-3" />
                </IconButton>
              </span>
            </td>
          )}
        </tr>
      ))}
    </Table>
  );
}

const indexKind = (i: IndexInfo) => (i.primary ? 'PRIMARY' : i.unique ? 'UNIQUE' : 'INDEX');
const kindTone: Record<string, string> = {
  PRIMARY: 'bg-amber-500/12 text-amber-400 light:text-amber-700',
  UNIQUE: 'bg-violet-500/12 text-violet-300 light:text-violet-700',
  INDEX: 'bg-[var(--surface-chip)] text-fg-muted',
};

export function IndexesSection({ s, view, onDrop }: { s: TableStructure; view: boolean; onDrop: (i: IndexInfo) => void }) {
  if (s.indexes.length === 0) return <Empty>No indexes</Empty>;
  return (
    <Table heads={['Name', 'Columns', 'Type', 'Method', 'Definition', '']}>
      {s.indexes.map((i) => (
        <tr key={i.name} data-index-row={i.name} className="group hover:bg-[var(--surface-grid-row-hover)]">
          <td className={cx(td, 'font-mono text-[12px] font-medium')}>{i.name}</td>
          <td className={cx(td, 'font-mono text-[12px]')}>{i.columns.join(', ')}</td>
          <td className={td}>
            <span className={cx('rounded px-1.5 py-0.5 text-2xs font-semibold', kindTone[indexKind(i)])}>{indexKind(i)}</span>
          </td>
          <td className={cx(td, 'text-xs text-fg-muted')}>{i.method}</td>
          <td className={cx(td, 'max-w-[420px] truncate font-mono text-[11.5px] text-fg-subtle')} title={i.definition}>
            {i.definition}
          </td>
          <td className={cx(td, 'w-10 text-right')}>
            {!view && !i.primary && (
              <IconButton size="sm" label={`Drop index ${i.name}`} onClick={() => onDrop(i)} className="invisible group-hover:visible hover:text-rose-400">
                <Trash2 className="size-3" />
              </IconButton>
            )}
          </td>
        </tr>
      ))}
    </Table>
  );
}

export function ForeignKeysSection({ s, onOpen }: { s: TableStructure; onOpen: (schema: string, table: string) => void }) {
  if (s.foreignKeys.length === 0) return <Empty>No foreign keys</Empty>;
  const rule = (r: string) => <span className={cx('text-xs', r.toUpperCase() === 'CASCADE' ? 'font-semibold text-amber-400' : 'text-fg-muted')}>{r}</span>;
  return (
    <Table heads={['Name', 'Columns', 'References', 'On Update', 'On Delete']}>
      {s.foreignKeys.map((f) => {
        const schema = f.refSchema || s.schema;
        const shown = `${f.refSchema && f.refSchema !== s.schema ? `${f.refSchema}.` : ''}${f.refTable}`;
        return (
          <tr key={f.name} className="hover:bg-[var(--surface-grid-row-hover)]">
            <td className={cx(td, 'font-mono text-[12px]')}>{f.name}</td>
            <td className={cx(td, 'font-mono text-[12px]')}>{f.columns.join(', ')}</td>
            <td className={td}>
              <button type="button" title={`Open ${shown}`} onClick={() => onOpen(schema, f.refTable)} className="font-mono text-[12px] text-accent hover:underline">
                {shown}({f.refColumns.join(', ')})
              </button>
            </td>
            <td className={td}>{rule(f.onUpdate)}</td>
            <td className={td}>{rule(f.onDelete)}</td>
          </tr>
        );
      })}
    </Table>
  );
}

export function TriggersSection({
  s,
  dialect,
  onCopy,
  onOpenQuery,
  onBrowseAll,
}: {
  s: TableStructure;
  dialect: string;
  onCopy: (name: string, text: string) => void;
  onOpenQuery: (name: string, text: string) => void;
  onBrowseAll: () => void;
}) {
  const triggers = s.triggers ?? [];
  if (triggers.length === 0) {
    return (
      <div className="flex flex-col items-center gap-3 p-8 text-sm text-fg-subtle">
        No triggers on {s.name}
        <PushButton size="xs" onClick={onBrowseAll}>
          Browse All Database Triggers
        </PushButton>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3 p-3">
      {triggers.map((t) => (
        <div key={t.name} className="overflow-hidden rounded-lg ring-1 ring-line-soft ring-inset">
          <div className="flex items-center gap-2 border-b border-line-soft bg-[var(--surface-subbar)] px-3 py-1.5">
            <span className="font-mono text-sm font-medium">{t.name}</span>
            {(t.timing || t.event) && <span className="rounded bg-violet-500/12 px-1.5 text-2xs font-semibold text-violet-300 light:text-violet-700">{[t.timing, t.event].filter(Boolean).join(' ')}</span>}
            {t.orientation && <span className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs font-semibold text-fg-muted">{t.orientation}</span>}
            <span className="ml-auto flex gap-1">
              <PushButton size="xs" variant="ghost" icon={<Copy className="size-3" />} onClick={() => onCopy(t.name, t.definition)}>
                Copy
              </PushButton>
              <PushButton size="xs" variant="ghost" icon={<SquareArrowOutUpRight className="size-3" />} onClick={() => onOpenQuery(t.name, t.definition)}>
                Open in Query
              </PushButton>
            </span>
          </div>
          <div className="h-40">
            <CodeEditor value={t.definition} dialect={dialect} readOnly lineNumbers={false} className="h-full [&_.cm-editor]:h-full" />
          </div>
        </div>
      ))}
    </div>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg bg-[var(--surface-well)] px-3 py-2 ring-1 ring-line-soft ring-inset">
      <div className="text-2xs font-semibold tracking-wide text-fg-subtle uppercase">{label}</div>
      <div className="mt-0.5 font-mono text-base font-semibold tabular-nums">{value}</div>
    </div>
  );
}

const size = (n: number) => (n < 0 ? '—' : formatBytes(n));

export function InfoSection({
  s,
  dialect,
  view,
  running,
  onRun,
  onInvalid,
}: {
  s: TableStructure;
  dialect: string;
  view: boolean;
  running: boolean;
  onRun: (kind: 'auto' | 'comment', value: string) => void;
  onInvalid: () => void;
}) {
  const info = s.info;
  const [auto, setAuto] = useState('');
  const [comment, setComment] = useState('');
  useEffect(() => {
    setAuto(info && info.autoIncrement >= 0 ? String(info.autoIncrement) : '');
    setComment(info?.comment ?? '');
  }, [s, info]);
  if (!info) return <Empty>No table metadata available</Empty>;
  const mysql = isMysqlFamily(dialect);
  const commentable = !view && (mysql || dialect === 'postgres');
  const entries: [string, ReactNode][] = [];
  const push = (label: string, v: ReactNode | undefined | false) => v !== undefined && v !== false && v !== '' && entries.push([label, v]);
  push('Engine', info.engine);
  push('Row Format', info.rowFormat);
  push('Encoding', info.charset);
  push('Collation', info.collation);
  push('Avg Row Length', info.avgRowLength >= 0 && formatBytes(info.avgRowLength));
  push('Free Space', info.freeBytes >= 0 && formatBytes(info.freeBytes));
  push('Owner', info.owner);
  push('Tablespace', info.tablespace);
  push('Created', info.createdAt);
  push('Updated', info.updatedAt);
  const setAutoValue = () => {
    const n = autoIncrementValue(auto);
    if (n === null) onInvalid();
    else onRun('auto', String(n));
  };
  if (info.autoIncrement >= 0) {
    push(
      'Auto Increment',
      mysql && !view ? (
        <span className="inline-flex items-center gap-2">
          <TextInput mono className="w-32" aria-label="Auto Increment" value={auto} onChange={(e) => setAuto(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && setAutoValue()} />
          {auto.trim() !== String(info.autoIncrement) && (
            <PushButton size="xs" loading={running} onClick={setAutoValue}>
              Set
            </PushButton>
          )}
        </span>
      ) : (
        formatCount(info.autoIncrement)
      ),
    );
  }
  return (
    <div className="flex max-w-3xl flex-col gap-4 p-4">
      <div className="grid grid-cols-4 gap-3">
        <Figure label={dialect === 'sqlite' ? 'Rows' : 'Est. Rows'} value={info.rowCount < 0 ? '—' : `${dialect === 'sqlite' ? '' : '~'}${formatCount(info.rowCount)}`} />
        <Figure label="Data Size" value={size(info.dataBytes)} />
        <Figure label="Index Size" value={size(info.indexBytes)} />
        <Figure label="Total Size" value={size(info.totalBytes)} />
      </div>
      {entries.length > 0 && (
        <dl className="grid grid-cols-[160px_1fr] gap-x-4 gap-y-1.5 text-sm">
          {entries.map(([k, v]) => (
            <div key={k} className="contents">
              <dt className="text-fg-subtle">{k}</dt>
              <dd className="font-mono text-[12px] text-fg">{v}</dd>
            </div>
          ))}
        </dl>
      )}
      {commentable && (
        <div className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-fg-muted">Table comment</span>
          <textarea
            value={comment}
            onChange={(e) => setComment(e.target.value)}
            placeholder="Add a comment describing this table…"
            rows={3}
            className="rounded-md bg-[var(--surface-input)] p-2 text-sm text-fg ring-1 ring-[var(--border-input)] outline-none ring-inset placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70"
          />
          {comment !== (info.comment ?? '') && (
            <div className="flex justify-end gap-2">
              <PushButton size="xs" onClick={() => setComment(info.comment ?? '')}>
                Reset
              </PushButton>
              <PushButton size="xs" variant="primary" loading={running} onClick={() => onRun('comment', comment)}>
                Save Comment
              </PushButton>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
