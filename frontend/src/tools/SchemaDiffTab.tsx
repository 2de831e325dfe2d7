import { ArrowLeftRight, Copy, Eye, GitCompareArrows, Play, RefreshCw, Table2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { SchemaDiff } from '@/api/gen/types';
import { copyAndToast } from '@/grid/gridClipboard';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { Dropdown, SegmentedControl } from '@/ui/inputs';
import {
  canCompare,
  differenceCount,
  differenceText,
  editorDialect,
  filterEntries,
  filterOptions,
  firstSelection,
  initialTarget,
  selected,
  sqlSessions,
  statusStyle,
  totals,
  validDatabase,
  type DiffFilter,
  type DiffSelection,
  type Side,
} from './diffModel';
import { KindIcon } from './ObjectsTab';
import { ObjectDiffPane, TableDiffPane, type TableView, type ObjectView } from './SchemaDiffPanes';

export function SchemaDiffTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const store = useAppStore.getState;
  const sessionMap = useAppStore((s) => s.sessions);
  const sessions = useMemo(() => sqlSessions(sessionMap), [sessionMap]);
  const [source, setSource] = useState<Side>(() => ({ key: tab.sessionKey ?? '', database: tab.database ?? '' }));
  const [target, setTarget] = useState<Side>(() => initialTarget(sqlSessions(store().sessions), tab.sessionKey ?? '', tab.database ?? ''));
  const [result, setResult] = useState<SchemaDiff | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [filter, setFilter] = useState<DiffFilter>('changed');
  const [tableView, setTableView] = useState<TableView>('changes');
  const [objectView, setObjectView] = useState<ObjectView>('ddl');
  const [selection, setSelection] = useState<DiffSelection>(null);

  // A database that the chosen session no longer lists gives way to its current one.
  useEffect(() => {
    const s = validDatabase(sessionMap[source.key], source.database);
    if (s !== source.database) setSource((v) => ({ ...v, database: s }));
    const t = validDatabase(sessionMap[target.key], target.database);
    if (t !== target.database) setTarget((v) => ({ ...v, database: t }));
  }, [sessionMap, source, target]);

  const ready = canCompare(source, target);
  const sides = useRef({ source, target });
  sides.current = { source, target };

  const compare = useCallback(async () => {
    const { source: s, target: t } = sides.current;
    if (!s.key || !t.key) return;
    setLoading(true);
    setError('');
    try {
      const d = await ClientService.DiffSchemas(s.key, s.database, t.key, t.database);
      setResult(d);
      setSelection(firstSelection(d));
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    store().registerCommands(tab.id, { run: () => void compare(), refresh: () => void compare() });
    return () => store().unregisterCommands(tab.id);
  }, [store, tab.id, compare]);

  const targetSession = sessionMap[target.key];
  const dialect = editorDialect(targetSession, result);
  const tables = useMemo(() => (result ? filterEntries(result.tables, filter) : []), [result, filter]);
  const objects = useMemo(() => (result ? filterEntries(result.objects, filter) : []), [result, filter]);
  const count = result ? differenceCount(result) : 0;
  const picked = selected(result, selection);

  const copy = (text: string, what: string) => {
    if (!text.trim()) return;
    void copyAndToast(text, `Copied ${what}`);
  };
  const openInTarget = (text: string, title: string) => {
    if (!text.trim() || !sessionMap[target.key]) return;
    // On the compared database: with one session on both sides, its current database
    // may be the source.
    store().openQuery(target.key, text, title, target.database);
  };

  if (!active && !result) return null;

  const swap = () => {
    setSource(target);
    setTarget(source);
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-schema-diff="">
      <div className="flex min-h-11 shrink-0 flex-wrap items-center gap-x-2 gap-y-1.5 border-b border-line-soft px-3 py-1.5">
        <GitCompareArrows className="size-4 text-fg-subtle" />
        <SidePicker label="Source" side={source} onChange={setSource} sessions={sessions} sessionMap={sessionMap} />
        <IconButton label="Swap Source and Target" size="sm" onClick={swap}>
          <ArrowLeftRight className="size-3.5" />
        </IconButton>
        <SidePicker label="Target" side={target} onChange={setTarget} sessions={sessions} sessionMap={sessionMap} />
        <PushButton
          variant="primary"
          size="xs"
          className="ml-1"
          loading={loading}
          disabled={!ready}
          icon={result ? <RefreshCw className="size-3" /> : <Play className="size-3" />}
          onClick={() => void compare()}
        >
          {result ? 'Re-compare' : 'Compare'}
        </PushButton>
        {result && result.fullMigrationSql.trim() && (
          <div className="ml-auto flex items-center gap-1.5">
            <PushButton size="xs" icon={<Copy className="size-3" />} onClick={() => copy(result.fullMigrationSql, 'full migration SQL')}>
              Copy Full SQL
            </PushButton>
            <PushButton
              size="xs"
              icon={<Play className="size-3" />}
              disabled={!targetSession}
              onClick={() => openInTarget(result.fullMigrationSql, `Migrate ${target.database || result.targetDatabase}`)}
            >
              Open in Target Query
            </PushButton>
          </div>
        )}
      </div>
      {result && (
        <div className="flex h-9 shrink-0 items-center gap-2 border-b border-line-soft px-3 text-xs" data-diff-summary="">
          <span className="font-semibold text-fg">{differenceText(count)}</span>
          <SummaryCounts diff={result} />
          <div className="ml-auto">
            <SegmentedControl size="xs" label="Filter" value={filter} options={filterOptions} onChange={setFilter} />
          </div>
        </div>
      )}
      {error ? (
        <div className="p-3">
          <div role="alert" className="rounded-md bg-rose-500/10 px-3 py-2 font-mono text-xs text-rose-400 ring-1 ring-rose-400/25 ring-inset light:text-rose-700">
            {error}
          </div>
        </div>
      ) : loading ? (
        <div className="flex flex-1 items-center justify-center gap-2 text-sm text-fg-subtle">
          <LoadingSpinner className="size-4" /> Inspecting schemas…
        </div>
      ) : result && tables.length === 0 && objects.length === 0 ? (
        count === 0 ? (
          <EmptyState icon={<GitCompareArrows className="size-5" />} title="Schemas are identical">
            Every table, column, index, foreign key, and object matches between {result.sourceDatabase} and {result.targetDatabase}.
          </EmptyState>
        ) : (
          <EmptyState icon={<GitCompareArrows className="size-5" />} title="No items match this filter">
            Try switching the filter to All to inspect unchanged tables.
          </EmptyState>
        )
      ) : result ? (
        <div className="flex min-h-0 flex-1">
          <div className="w-[270px] shrink-0 overflow-y-auto border-r border-line-soft py-1" role="listbox" aria-label="Differences">
            {tables.length > 0 && (
              <Section title={`Tables & Views (${tables.length})`}>
                {tables.map((t) => (
                  <Row
                    key={t.key}
                    status={t.status}
                    chosen={selection?.kind === 'table' && selection.key === t.key}
                    onClick={() => setSelection({ kind: 'table', key: t.key })}
                    icon={/view/i.test(t.type) ? <Eye className="size-3.5 text-fg-subtle" /> : <Table2 className="size-3.5 text-fg-subtle" />}
                    label={<span className="truncate font-mono text-[12px]">{t.key}</span>}
                    extra={t.changes.length > 0 ? String(t.changes.length) : ''}
                    id={`table:${t.key}`}
                  />
                ))}
              </Section>
            )}
            {objects.length > 0 && (
              <Section title={`Database Objects (${objects.length})`}>
                {objects.map((o) => (
                  <Row
                    key={o.key}
                    status={o.status}
                    chosen={selection?.kind === 'object' && selection.key === o.key}
                    onClick={() => {
                      // The object pane opens on its DDL diff when it replaces the table pane.
                      if (selection?.kind !== 'object') setObjectView('ddl');
                      setSelection({ kind: 'object', key: o.key });
                    }}
                    icon={<KindIcon kind={o.kind} />}
                    label={<span className="truncate font-mono text-[12px]">{o.name}</span>}
                    extra={o.kind}
                    id={`object:${o.key}`}
                  />
                ))}
              </Section>
            )}
          </div>
          <div className="flex min-w-0 flex-1 flex-col">
            {picked.table ? (
              <TableDiffPane
                entry={picked.table}
                view={tableView}
                onView={setTableView}
                dialect={dialect}
                canOpen={!!targetSession}
                onCopy={(text) => copy(text, `${picked.table!.key} migration SQL`)}
                onOpen={(text) => openInTarget(text, `Migrate ${picked.table!.name}`)}
              />
            ) : picked.object ? (
              <ObjectDiffPane
                entry={picked.object}
                view={objectView}
                onView={setObjectView}
                dialect={dialect}
                canOpen={!!targetSession}
                onCopy={(text) => copy(text, `${picked.object!.name} migration SQL`)}
                onOpen={(text) => openInTarget(text, `Migrate ${picked.object!.name}`)}
              />
            ) : (
              <EmptyState title="Select a table or object">
                Pick an entry on the left to inspect its structural changes, DDL diff, and generated migration SQL.
              </EmptyState>
            )}
          </div>
        </div>
      ) : (
        <EmptyState
          icon={<GitCompareArrows className="size-5" />}
          title="Compare two SQL schemas"
          action={
            <PushButton variant="primary" icon={<Play className="size-3.5" />} disabled={!ready} onClick={() => void compare()}>
              Compare Schemas
            </PushButton>
          }
        >
          {source.key === target.key && source.database === target.database
            ? 'Pick two different databases or connect a second database to compare tables, columns, indexes, foreign keys, and objects.'
            : 'Migration SQL is generated to update Target to match Source, and opens in the protected Query editor before running.'}
        </EmptyState>
      )}
    </div>
  );
}

function SidePicker({
  label,
  side,
  onChange,
  sessions,
  sessionMap,
}: {
  label: string;
  side: Side;
  onChange: (s: Side) => void;
  sessions: ReturnType<typeof sqlSessions>;
  sessionMap: Record<string, ReturnType<typeof sqlSessions>[number]>;
}) {
  const session = sessionMap[side.key];
  return (
    <div className="flex items-center gap-1.5">
      <span className="text-2xs font-semibold tracking-wide text-fg-subtle uppercase">{label}</span>
      <Dropdown
        aria-label={`${label} connection`}
        className="w-[150px]"
        value={side.key}
        onChange={(e) => {
          const next = sessionMap[e.target.value];
          onChange({ key: e.target.value, database: next?.database ?? '' });
        }}
      >
        {!session && <option value={side.key}>{side.key ? 'Closed connection' : 'Choose…'}</option>}
        {sessions.map((s) => (
          <option key={s.info.key} value={s.info.key}>
            {s.info.name}
          </option>
        ))}
      </Dropdown>
      {session && session.databases.length > 0 && (
        <Dropdown aria-label={`${label} database`} className="w-[130px]" value={side.database} onChange={(e) => onChange({ ...side, database: e.target.value })}>
          {session.databases.map((d) => (
            <option key={d} value={d}>
              {d}
            </option>
          ))}
        </Dropdown>
      )}
    </div>
  );
}

function SummaryCounts({ diff }: { diff: SchemaDiff }) {
  const t = totals(diff);
  const parts: [string, string, number][] = [
    ['added', `+${t.added} added`, t.added],
    ['modified', `~${t.modified} modified`, t.modified],
    ['removed', `\u2212${t.removed} removed`, t.removed],
    ['unchanged', `${t.unchanged} unchanged`, t.unchanged],
  ];
  return (
    <span className="flex items-center gap-1.5 tabular-nums">
      {parts.map(([status, text, count]) => (
        <span key={status} className="flex items-center gap-1.5">
          <span className="text-fg-faint">·</span>
          <span className={cx(statusStyle(status).tone, count === 0 && 'opacity-55')}>{text}</span>
        </span>
      ))}
    </span>
  );
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <div className="mb-1">
      <div className="px-3 pt-2 pb-1 text-2xs font-semibold tracking-wide text-fg-subtle uppercase">{title}</div>
      {children}
    </div>
  );
}

function Row({
  status,
  chosen,
  onClick,
  icon,
  label,
  extra,
  id,
}: {
  status: string;
  chosen: boolean;
  onClick: () => void;
  icon: React.ReactNode;
  label: React.ReactNode;
  extra: string;
  id: string;
}) {
  const st = statusStyle(status);
  return (
    <div
      role="option"
      aria-selected={chosen}
      data-diff-entry={id}
      data-status={status}
      onClick={onClick}
      className={cx('mx-1 flex h-7 cursor-default items-center gap-2 rounded-md px-2', chosen ? 'bg-[var(--surface-grid-selected)]' : 'hover:bg-hover')}
    >
      <span title={st.label} className={cx('w-3 text-center font-mono text-sm font-bold', st.tone)}>
        {st.glyph}
      </span>
      {icon}
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {extra && <span className="shrink-0 text-2xs text-fg-subtle tabular-nums">{extra}</span>}
    </div>
  );
}
