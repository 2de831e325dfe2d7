import { Copy, Play } from 'lucide-react';
import type { DiffLine, ObjectDiff, SchemaChange, TableDiff } from '@/api/gen/types';
import { CodeEditor } from '@/editor/CodeEditor';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { SegmentedControl } from '@/ui/inputs';
import { migrationText, statusStyle } from './diffModel';

export type TableView = 'changes' | 'ddl' | 'migration';
export type ObjectView = 'ddl' | 'migration';

interface PaneActions {
  dialect: string;
  canOpen: boolean;
  onCopy: (text: string) => void;
  onOpen: (text: string) => void;
}

// The frame both panes share: status, name and kind, the view switch, the migration's
// actions, and the chosen view below.
function DiffPane<V extends string>({
  id,
  status,
  name,
  kind,
  view,
  views,
  onView,
  text,
  actions,
  children,
}: {
  id: Record<string, string>;
  status: string;
  name: string;
  kind: string;
  view: V;
  views: { value: V; label: string }[];
  onView: (v: V) => void;
  text: string;
  actions: PaneActions;
  children: React.ReactNode;
}) {
  const st = statusStyle(status);
  return (
    <div className="flex min-h-0 flex-1 flex-col" {...id}>
      <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-line-soft px-3 py-2" data-diff-pane-header="">
        <span className={cx('rounded px-1.5 py-0.5 text-2xs font-semibold', st.tone, st.tint)}>{st.label}</span>
        <span className="truncate font-mono text-sm font-semibold">{name}</span>
        <span className="text-xs text-fg-subtle">{kind}</span>
        <div className="ml-3">
          <SegmentedControl size="xs" label="Detail view" value={view} onChange={onView} options={views} />
        </div>
        <PaneActionsBar text={text} canOpen={actions.canOpen} onCopy={actions.onCopy} onOpen={actions.onOpen} />
      </div>
      <div className="min-h-0 flex-1 overflow-auto">{children}</div>
    </div>
  );
}

function PaneActionsBar({ text, canOpen, onCopy, onOpen }: { text: string } & Omit<PaneActions, 'dialect'>) {
  if (!text.trim()) return null;
  return (
    <div className="ml-auto flex gap-1.5">
      <PushButton size="xs" icon={<Copy className="size-3" />} onClick={() => onCopy(text)}>
        Copy
      </PushButton>
      {canOpen && (
        <PushButton size="xs" icon={<Play className="size-3" />} onClick={() => onOpen(text)}>
          Open in Query
        </PushButton>
      )}
    </div>
  );
}

function Code({ text, dialect, height }: { text: string; dialect: string; height?: number }) {
  return (
    <div className={cx('overflow-hidden rounded-md ring-1 ring-line-soft', !height && 'h-full')} style={height ? { height } : undefined}>
      <CodeEditor value={text} dialect={dialect} readOnly controlled className="h-full" />
    </div>
  );
}

function Migration({ text, dialect, what }: { text: string; dialect: string; what: string }) {
  if (!text.trim()) {
    return <EmptyState title="No migration needed">{`This ${what} matches the source schema.`}</EmptyState>;
  }
  return (
    <div className="h-full p-3">
      <Code text={text} dialect={dialect} />
    </div>
  );
}

export function TableDiffPane({ entry, view, onView, ...actions }: { entry: TableDiff; view: TableView; onView: (v: TableView) => void } & PaneActions) {
  const text = migrationText(entry);
  const n = entry.changes.length;
  const views: { value: TableView; label: string }[] = [
    { value: 'changes', label: n > 0 ? `Changes (${n})` : 'Changes' },
    { value: 'ddl', label: 'DDL Diff' },
    { value: 'migration', label: 'Migration SQL' },
  ];
  return (
    <DiffPane id={{ 'data-table-diff': entry.key }} status={entry.status} name={entry.key} kind={entry.type} view={view} views={views} onView={onView} text={text} actions={actions}>
      {view === 'changes' ? (
        <ChangesView entry={entry} text={text} dialect={actions.dialect} />
      ) : view === 'ddl' ? (
        <DdlDiffView lines={entry.ddlDiff} fallback={entry.sourceDdl || entry.targetDdl} />
      ) : (
        <Migration text={text} dialect={actions.dialect} what="table" />
      )}
    </DiffPane>
  );
}

function ChangesView({ entry, text, dialect }: { entry: TableDiff; text: string; dialect: string }) {
  if (entry.status === 'added') {
    return (
      <div className="p-3">
        <p className="mb-2 text-xs text-fg-muted">Exists in Source but missing in Target. Will be created:</p>
        <Code text={entry.sourceDdl || text} dialect={dialect} height={360} />
      </div>
    );
  }
  if (entry.status === 'removed') {
    return (
      <div className="p-3">
        <p className="mb-2 text-xs text-fg-muted">Exists in Target only (not in Source). Review carefully before dropping:</p>
        <Code text={entry.targetDdl} dialect={dialect} height={360} />
      </div>
    );
  }
  if (entry.changes.length === 0) {
    return <EmptyState title="No structural differences">Columns, indexes, foreign keys, and triggers match.</EmptyState>;
  }
  return (
    <div className="divide-y divide-line-soft">
      {entry.changes.map((c, i) => (
        <ChangeRow key={`${c.category}:${c.name}:${i}`} change={c} />
      ))}
    </div>
  );
}

function ChangeRow({ change: c }: { change: SchemaChange }) {
  const st = statusStyle(c.status);
  return (
    <div className="flex items-start gap-2.5 px-3 py-2" data-change={`${c.category}:${c.name}`}>
      <span title={st.label} className={cx('mt-px w-3 text-center font-mono text-sm font-bold', st.tone)}>
        {st.glyph}
      </span>
      <span className="mt-px w-[62px] shrink-0 rounded bg-[var(--surface-chip)] py-0.5 text-center text-[10px] font-semibold tracking-wide text-fg-muted uppercase">
        {c.category}
      </span>
      <div className="min-w-0 flex-1">
        <div className="font-mono text-[12px] text-fg">{c.name}</div>
        {c.before && <div className="font-mono text-[11.5px] break-all text-rose-400 light:text-rose-700">{`\u2212 ${c.before}`}</div>}
        {c.after && <div className="font-mono text-[11.5px] break-all text-emerald-400 light:text-emerald-700">{`+ ${c.after}`}</div>}
        {!c.before && !c.after && c.detail && <div className="text-xs text-fg-subtle">{c.detail}</div>}
      </div>
    </div>
  );
}

const objectViews: { value: ObjectView; label: string }[] = [
  { value: 'ddl', label: 'DDL Diff' },
  { value: 'migration', label: 'Migration SQL' },
];

export function ObjectDiffPane({ entry, view, onView, ...actions }: { entry: ObjectDiff; view: ObjectView; onView: (v: ObjectView) => void } & PaneActions) {
  const text = migrationText(entry);
  return (
    <DiffPane id={{ 'data-object-diff': entry.key }} status={entry.status} name={entry.name} kind={entry.kind} view={view} views={objectViews} onView={onView} text={text} actions={actions}>
      {view === 'ddl' ? (
        <DdlDiffView lines={entry.ddlDiff} fallback={entry.sourceDdl || entry.targetDdl} />
      ) : (
        <Migration text={text} dialect={actions.dialect} what="object" />
      )}
    </DiffPane>
  );
}

const lineStyles: Record<string, { marker: string; cls: string }> = {
  add: { marker: '+', cls: 'bg-emerald-500/10 text-emerald-300 light:text-emerald-800' },
  del: { marker: '\u2212', cls: 'bg-rose-500/10 text-rose-300 light:text-rose-800' },
  ctx: { marker: ' ', cls: 'text-fg-subtle' },
};

export function DdlDiffView({ lines, fallback }: { lines: DiffLine[] | null; fallback: string }) {
  if (!lines || lines.length === 0) {
    return (
      <pre className="m-3 rounded-md bg-[var(--surface-well)] p-3 font-mono text-[12px] whitespace-pre-wrap text-fg-muted select-text">
        {fallback || 'No DDL available.'}
      </pre>
    );
  }
  return (
    <div className="py-2 font-mono text-[12px] leading-[18px] select-text" data-ddl-diff="">
      {lines.map((l, i) => {
        const s = lineStyles[l.kind] ?? lineStyles.ctx;
        return (
          <div key={i} className={cx('flex px-3', s.cls)} data-line={l.kind}>
            <span className="w-4 shrink-0 select-none">{s.marker}</span>
            <span className="min-w-0 flex-1 break-all whitespace-pre-wrap">{l.text || ' '}</span>
          </div>
        );
      })}
    </div>
  );
}
