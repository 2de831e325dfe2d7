import { Braces, Copy, Hash, ListOrdered, Play, SquareFunction, Table2, Workflow, Zap } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DBObject } from '@/api/gen/types';
import { CodeEditor } from '@/editor/CodeEditor';
import { copyAndToast } from '@/grid/gridClipboard';
import { FilterField } from '@/listing/FilterField';
import { ListStates } from '@/listing/ListStates';
import { NotConnected } from '@/listing/NotConnected';
import { RefreshButton } from '@/listing/RefreshButton';
import { useListFilter } from '@/listing/useListFilter';
import { useTabList } from '@/listing/useTabList';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { emptyText, filterObjects, kindChips, objectKey, objectKinds, spansSchemas } from './objectModel';

const kindIcons: Record<string, (cls: string) => ReactNode> = {
  function: (c) => <SquareFunction className={c} />,
  procedure: (c) => <Workflow className={c} />,
  trigger: (c) => <Zap className={c} />,
  enum: (c) => <ListOrdered className={c} />,
  sequence: (c) => <Hash className={c} />,
};

export function KindIcon({ kind, className = 'size-3.5' }: { kind: string; className?: string }) {
  const make = kindIcons[kind];
  return make ? <>{make(cx(className, objectKinds[kind].tone))}</> : <Braces className={cx(className, 'text-fg-subtle')} />;
}

export function ObjectsTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const session = useAppStore((s) => s.sessions[key]);
  const sessionKind = session?.info.kind ?? 'postgres';
  const database = session?.database || tab.database || '';
  const fetch = useMemo(() => (session ? () => ClientService.ListDatabaseObjects(key, database) : null), [key, database, session]);
  const { list, loading, error, load } = useTabList<DBObject>(tab.id, fetch);
  const [kind, setKind] = useState(tab.initialFilter || 'all');
  const filter = useListFilter(active);
  const [selected, setSelected] = useState<string | null>(null);

  useEffect(() => {
    if (tab.initialFilter) setKind(tab.initialFilter);
  }, [tab.initialFilter, tab.filterNonce]);

  const all = useMemo(() => list ?? [], [list]);
  const shown = useMemo(() => filterObjects(all, kind, filter.value), [all, kind, filter.value]);
  const current = shown.find((o) => objectKey(o) === selected) ?? shown[0];
  const prefix = spansSchemas(all);

  if (!session) {
    return (
      <NotConnected sessionKey={key} icon={<SquareFunction className="size-5" />}>
        Reconnect to inspect functions, procedures, triggers, enums, and sequences.
      </NotConnected>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        <SquareFunction className="size-4 text-fg-subtle" />
        <span className="text-sm font-semibold">Objects</span>
        <span className="font-mono text-xs text-fg-subtle">{database}</span>
        <div className="ml-2 flex items-center gap-1" role="tablist" aria-label="Object kinds">
          {kindChips(sessionKind).map((k) => (
            <button
              key={k}
              type="button"
              role="tab"
              aria-selected={kind === k}
              onClick={() => setKind(k)}
              className={cx('rounded-md px-2 py-0.5 text-xs', kind === k ? 'bg-active text-fg' : 'text-fg-subtle hover:bg-hover')}
            >
              {k === 'all' ? 'All' : objectKinds[k].plural}{' '}
              <span className="tabular-nums text-fg-faint">{k === 'all' ? all.length : all.filter((o) => o.kind === k).length}</span>
            </button>
          ))}
        </div>
        <div className="ml-auto w-[190px]">
          <FilterField filter={filter} placeholder={`Filter objects… (${keyLabel('⌘F')})`} />
        </div>
        <RefreshButton loading={loading} onRefresh={() => void load()} />
      </div>
      <ListStates error={error} errorTitle="Could not load database objects" onRetry={() => void load()} loaded={list !== null}>
        {shown.length === 0 ? (
          filter.value.trim() || kind !== 'all' ? (
            <EmptyState
              icon={<SquareFunction className="size-5" />}
              title="No matching objects"
              action={
                <PushButton
                  onClick={() => {
                    filter.setValue('');
                    setKind('all');
                  }}
                >
                  Clear Filter
                </PushButton>
              }
            />
          ) : (
            <EmptyState icon={<SquareFunction className="size-5" />} title={`No programmable objects in ${database}`}>
              {emptyText(sessionKind)}
            </EmptyState>
          )
        ) : (
          <div className="flex min-h-0 flex-1">
            <div role="listbox" aria-label="Objects" className="w-[300px] shrink-0 overflow-y-auto border-r border-line-soft">
              {shown.map((o) => {
                const k = objectKey(o);
                return (
                  <div
                    key={k}
                    role="option"
                    aria-selected={o === current}
                    data-object={`${o.kind}:${o.name}`}
                    onClick={() => setSelected(k)}
                    className={cx('flex cursor-default items-start gap-2 border-b border-line-soft px-3 py-1.5', o === current ? 'bg-[var(--surface-grid-selected)]' : 'hover:bg-hover')}
                  >
                    <span className="mt-0.5">
                      <KindIcon kind={o.kind} />
                    </span>
                    <div className="min-w-0 flex-1">
                      <div className="truncate font-mono text-[12px] text-fg">{prefix && o.schema ? `${o.schema}.${o.name}` : o.name}</div>
                      {o.summary && <div className="truncate text-2xs text-fg-subtle">{o.summary}</div>}
                    </div>
                  </div>
                );
              })}
            </div>
            {current && <ObjectDetail key={objectKey(current)} object={current} sessionKey={key} sessionKind={sessionKind} />}
          </div>
        )}
      </ListStates>
    </div>
  );
}

function ObjectDetail({ object: o, sessionKey, sessionKind }: { object: DBObject; sessionKey: string; sessionKind: string }) {
  const store = useAppStore.getState;
  const display = objectKinds[o.kind];
  const name = sessionKind === 'postgres' && o.schema ? `${o.schema}.${o.name}` : o.name;
  return (
    <div data-object-detail="" className="flex min-w-0 flex-1 flex-col">
      <div className="flex shrink-0 items-center gap-2 border-b border-line-soft px-3 py-2">
        <KindIcon kind={o.kind} className="size-4" />
        <span className="truncate font-mono text-sm font-semibold">{name}</span>
        {display && <span className={cx('rounded bg-[var(--surface-chip)] px-1.5 text-2xs', display.tone)}>{display.label}</span>}
        {o.kind === 'trigger' && o.table && (
          <button
            type="button"
            title={`Open table ${o.table}`}
            onClick={() => store().openTable(sessionKey, o.schema, o.table)}
            className="inline-flex items-center gap-1 rounded bg-[var(--surface-chip)] px-1.5 text-2xs text-fg-muted hover:text-fg"
          >
            <Table2 className="size-3" />
            table: {o.table}
          </button>
        )}
        <div className="ml-auto flex gap-1.5">
          <PushButton
            size="xs"
            icon={<Copy className="size-3" />}
            disabled={!o.definition}
            onClick={() => void copyAndToast(o.definition, `Copied ${o.name} DDL`)}
          >
            Copy DDL
          </PushButton>
          <PushButton size="xs" icon={<Play className="size-3" />} disabled={!o.definition} onClick={() => store().openQuery(sessionKey, `${o.definition}\n`, o.name)}>
            Open in Query
          </PushButton>
        </div>
      </div>
      {o.values && o.values.length > 0 && (
        <div className="flex shrink-0 flex-wrap gap-1 border-b border-line-soft px-3 py-1.5">
          {o.values.map((v) => (
            <span key={v} className="rounded bg-[var(--surface-chip)] px-1.5 py-0.5 font-mono text-2xs text-fg-muted">
              {v}
            </span>
          ))}
        </div>
      )}
      <div className="min-h-0 flex-1">
        {o.definition ? (
          <CodeEditor value={o.definition} dialect={sessionKind} readOnly controlled className="h-full" />
        ) : (
          <div className="p-4 text-sm text-fg-subtle">Definition unavailable (the database user may lack routine definition privileges).</div>
        )}
      </div>
    </div>
  );
}
