import { Check, ChevronRight, Copy, Search, Table2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DatabaseSearchHit, DatabaseSearchLimited } from '@/api/gen/types';
import type { CancellablePromise } from '@/bridge/bridge';
import { copyText } from '@/lib/clipboard';
import { errorMessage, isCancelled } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { groupCount, groupHits, matchStretches, moveSelection, orderedHits, showsSchema, statusLine } from './findModel';

const PER_TABLE = 6;
const COPY_MARK_MS = 1100;

export function MatchHighlight({ text, searched }: { text: string; searched: string }) {
  return (
    <>
      {matchStretches(text, searched).map((s, i) =>
        s.match ? (
          <mark key={i} className="rounded-[3px] bg-amber-400/30 px-px text-fg">
            {s.text}
          </mark>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </>
  );
}

export function FindInDatabaseDialog({ sessionKey, database, onClose }: { sessionKey: string; database: string; onClose: () => void }) {
  const sessionName = useAppStore((s) => s.sessions[sessionKey]?.info.name ?? '');
  const store = useAppStore.getState;
  const [query, setQuery] = useState('');
  const [searched, setSearched] = useState('');
  const [hits, setHits] = useState<DatabaseSearchHit[]>([]);
  const [tables, setTables] = useState(0);
  const [truncated, setTruncated] = useState(false);
  const [limited, setLimited] = useState<DatabaseSearchLimited[]>([]);
  const [searching, setSearching] = useState(false);
  const [selected, setSelected] = useState(-1);
  const [copied, setCopied] = useState<number | null>(null);
  // The latest search ended without an answer: its hits would be those of an older search.
  const [interrupted, setInterrupted] = useState<'stopped' | 'failed' | null>(null);
  const pending = useRef<CancellablePromise<unknown> | null>(null);
  const generation = useRef(0);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const groups = useMemo(() => groupHits(hits, limited), [hits, limited]);
  const ordered = useMemo(() => orderedHits(groups), [groups]);

  const stop = useCallback(() => {
    generation.current++;
    if (pending.current) setInterrupted('stopped');
    pending.current?.cancel();
    pending.current = null;
    setSearching(false);
  }, []);

  // Going away for any reason drops the pending search and the copy mark's timer.
  useEffect(
    () => () => {
      generation.current++;
      pending.current?.cancel();
      if (copyTimer.current) clearTimeout(copyTimer.current);
    },
    [],
  );

  const close = () => {
    stop();
    onClose();
  };

  const search = async () => {
    const text = query.trim();
    if (!text) return;
    const gen = ++generation.current;
    pending.current?.cancel();
    setSearching(true);
    setSearched(text);
    setSelected(-1);
    setCopied(null);
    setInterrupted(null);
    const call = ClientService.SearchDatabase(sessionKey, database, text, PER_TABLE);
    pending.current = call;
    try {
      const res = await call;
      if (gen !== generation.current) return;
      setHits(res?.hits ?? []);
      setTables(res?.tablesScanned ?? 0);
      setTruncated(!!res?.truncated);
      setLimited(res?.limitedTables ?? []);
      setSelected(res?.hits?.length ? 0 : -1);
    } catch (err) {
      if (gen === generation.current && !isCancelled(err)) {
        setInterrupted('failed');
        store().toast('error', 'Search failed', errorMessage(err));
      }
    } finally {
      if (gen === generation.current) {
        pending.current = null;
        setSearching(false);
      }
    }
  };

  const openHit = (hit: DatabaseSearchHit) => {
    stop();
    store().openTable(sessionKey, hit.schema, hit.table, 'data', hit.whereClause);
    onClose();
  };

  const copyValue = async (hit: DatabaseSearchHit, index: number) => {
    if (!(await copyText(hit.value))) return store().toast('error', 'Could not copy value');
    store().toast('success', 'Copied value');
    setCopied(index);
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(null), COPY_MARK_MS);
  };

  useEffect(() => {
    if (selected < 0) return;
    listRef.current?.querySelector(`[data-hit-index="${selected}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!searching && !interrupted && ordered.length > 0) setSelected((s) => moveSelection(s, ordered.length, e.key === 'ArrowDown'));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (searching) return;
      if (query.trim() === searched && selected >= 0 && ordered[selected]) openHit(ordered[selected]);
      else void search();
    }
  };

  const subtitle = `${sessionName}${database ? ` · ${database}` : ''} — search values across all tables.`;
  return (
    <ModalFrame
      open
      onClose={close}
      width={680}
      title="Find in Database"
      subtitle={subtitle}
      footer={
        <>
          <span data-find-status="" className="mr-auto truncate text-xs text-fg-subtle">
            {interrupted && !searching
              ? interrupted === 'stopped'
                ? 'Search stopped.'
                : 'Search failed.'
              : statusLine({ searching, searched, hits: hits.length, tables, truncated, limited: limited.length })}
          </span>
          <PushButton onClick={close}>Close</PushButton>
        </>
      }
    >
      <div className="flex items-center gap-2">
        <div className="relative flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-fg-subtle" />
          <TextInput
            autoFocus
            aria-label="Search text"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onKeyDown}
            placeholder="Search text, emails, UUIDs, IDs…"
            className="h-8 pl-8"
          />
        </div>
        {searching ? (
          <PushButton variant="danger" onClick={stop}>
            Stop
          </PushButton>
        ) : (
          <PushButton variant="primary" disabled={!query.trim()} onClick={() => void search()}>
            Search
          </PushButton>
        )}
      </div>
      <div
        ref={listRef}
        role="listbox"
        aria-label="Search results"
        className="mt-3 h-[360px] overflow-y-auto rounded-lg bg-[var(--surface-well)] ring-1 ring-line-soft ring-inset"
      >
        {searching ? (
          <div className="flex h-full items-center justify-center gap-2 text-sm text-fg-subtle">
            <LoadingSpinner className="size-4" /> Searching <span className="font-mono">{database || 'database'}</span> for “{searched}”…
          </div>
        ) : interrupted ? (
          <div className="flex h-full flex-col items-center justify-center gap-1 text-sm">
            <div className="text-fg">{interrupted === 'stopped' ? `Stopped searching for “${searched}”` : `Could not search for “${searched}”`}</div>
            <div className="text-xs text-fg-subtle">Press Enter to search again.</div>
          </div>
        ) : searched && hits.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-1 text-sm">
            <div className="text-fg">No matches for “{searched}”</div>
            <div className="text-xs text-fg-subtle">Scanned {tables} tables.</div>
          </div>
        ) : searched ? (
          groups.map((g) => (
            <div key={`${g.schema}.${g.table}`} role="group" aria-label={`${g.schema}.${g.table}`}>
              <div className="sticky top-0 z-10 flex items-center gap-1.5 border-b border-line-soft bg-[var(--surface-well)] px-3 py-1.5 text-xs">
                <Table2 className="size-3.5 text-accent" />
                <span className="font-mono text-fg">
                  {showsSchema(g.schema, database) && <span className="text-fg-faint">{g.schema}.</span>}
                  {g.table}
                </span>
                <span
                  data-group-count=""
                  title={g.more ? `Only the first ${g.hits.length} matching rows of this table are shown` : undefined}
                  className="ml-auto rounded-full bg-[var(--surface-chip)] px-1.5 text-2xs text-fg-subtle tabular-nums"
                >
                  {groupCount(g)}
                </span>
              </div>
              {g.hits.map(({ hit, index }) => {
                const on = index === selected;
                const marked = copied === index;
                return (
                  <div
                    key={index}
                    role="option"
                    aria-selected={on}
                    data-hit-index={index}
                    onMouseEnter={() => setSelected(index)}
                    onClick={() => openHit(hit)}
                    className={cx('group flex cursor-default items-center gap-2 px-3 py-1.5', on ? 'bg-[var(--surface-grid-selected)]' : 'hover:bg-hover')}
                  >
                    <div className="min-w-0 flex-1">
                      <div className="flex items-center gap-2">
                        <span className="shrink-0 rounded bg-[var(--surface-chip)] px-1.5 py-px font-mono text-2xs text-fg-muted">{hit.column}</span>
                        <span className="min-w-0 truncate font-mono text-[12px] text-fg">
                          <MatchHighlight text={hit.value} searched={searched} />
                        </span>
                      </div>
                      {hit.rowPreview && <div className="mt-0.5 truncate text-2xs text-fg-faint">{hit.rowPreview}</div>}
                    </div>
                    <button
                      type="button"
                      title={marked ? 'Copied value' : 'Copy value'}
                      aria-label={marked ? 'Copied value' : 'Copy value'}
                      onClick={(e) => {
                        e.stopPropagation();
                        void copyValue(hit, index);
                      }}
                      className={cx(
                        'flex size-6 shrink-0 items-center justify-center rounded text-fg-subtle hover:bg-hover hover:text-fg',
                        on || marked ? 'visible' : 'invisible group-hover:visible',
                      )}
                    >
                      {marked ? <Check className="size-3.5 text-emerald-400" /> : <Copy className="size-3.5" />}
                    </button>
                    <ChevronRight className={cx('size-3.5 shrink-0', on ? 'text-accent' : 'text-fg-faint')} />
                  </div>
                );
              })}
            </div>
          ))
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-1.5 text-center text-sm text-fg-subtle">
            <Search className="mb-1 size-6 text-fg-faint" />
            <div className="text-fg-muted">Type a value and press Enter to scan every table.</div>
            <div className="text-xs">Click any result to jump straight to that row.</div>
          </div>
        )}
      </div>
    </ModalFrame>
  );
}
