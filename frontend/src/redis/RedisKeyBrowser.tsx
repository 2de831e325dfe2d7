import { useVirtualizer } from '@tanstack/react-virtual';
import { Activity, ChevronDown, ChevronRight, Database, Folder, FolderOpen, History, Plus, RefreshCw, Search, SquareTerminal } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { RedisKeySummary } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { errorMessage, isCancelled } from '@/lib/errors';
import { formatCount } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import type { OpenMenu } from '@/sidebar/SchemaSidebar';
import { splitShown, useAppStore } from '@/store/appStore';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown } from '@/ui/inputs';
import { useWritePreview } from '@/writes/useWritePreview';
import { NewRedisKeyDialog } from './NewRedisKeyDialog';
import { RedisTypeBadge } from './RedisTypeBadge';
import { buildKeyRows, mergeKeys, separatorOf, ttlBadge, typeBadge, type TreeRow } from './redisModel';
import { useRedisWrite } from './useRedisWrite';

const PAGE = 200;
const ROW_HEIGHT = 26;

// The key of the key tab shown by the focused pane, when it belongs to this session.
function useActiveKey(sessionKey: string): string | null {
  return useAppStore((s) => {
    const id = s.focusedPane === 'secondary' && splitShown(s) ? s.splitTabId : s.activeTabId;
    const tab = s.tabs.find((t) => t.id === id);
    return tab && tab.kind === 'table' && tab.sessionKey === sessionKey ? (tab.table ?? null) : null;
  });
}

export function RedisKeyBrowser({ sessionKey, openMenu }: { sessionKey: string; openMenu: OpenMenu }) {
  const session = useAppStore((s) => s.sessions[sessionKey]);
  const params = useAppStore((s) => (sessionKey.startsWith('conn:') ? s.connections.find((c) => `conn:${c.id}` === sessionKey)?.params : undefined));
  const changes = useAppStore((s) => s.changesVersion[sessionKey] ?? 0);
  const activeKey = useActiveKey(sessionKey);
  const store = useAppStore.getState;
  const database = session?.database || '0';
  const separator = separatorOf(params);

  const [pattern, setPattern] = useState('*');
  const [applied, setApplied] = useState('*');
  const [keys, setKeys] = useState<RedisKeySummary[]>([]);
  const [cursor, setCursor] = useState(0);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  // Found so far while a scan goes on by itself past its first call; null when none does.
  const [searching, setSearching] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [creating, setCreating] = useState(false);
  const { reviewRedis, modal } = useWritePreview();
  const send = useRedisWrite(sessionKey, database, reviewRedis);
  const live = useRef(true);
  const pending = useRef<{ cancel: () => void } | null>(null);
  useEffect(
    () => () => {
      live.current = false;
      pending.current?.cancel();
    },
    [],
  );

  const connected = !!session;
  // One call reads a bounded part of the key space; a pattern that matches little among many
  // keys needs more of them. The scan goes on by itself until a page of keys is found or the
  // server's cursor comes back to 0, and Stop ends it where it is (Load more goes on from there).
  const scanRun = useRef(0);
  // When each key's TTL was read, so its badge counts down from there.
  const readAt = useRef(new Map<string, number>());
  const scan = useCallback(
    async (pat: string, from: number, append: boolean) => {
      if (!connected) return;
      const run = ++scanRun.current;
      if (append) setLoadingMore(true);
      else setLoading(true);
      setError(null);
      setSearching(null);
      let next = from;
      let found = 0;
      let replace = !append;
      try {
        for (;;) {
          // A newer scan replaces the one still running.
          pending.current?.cancel();
          const call = ClientService.ScanRedisKeys(sessionKey, database, pat.trim() || '*', next, PAGE);
          pending.current = call;
          const page = await call;
          if (!live.current || scanRun.current !== run) return;
          const more = page.keys ?? [];
          const now = Date.now();
          for (const key of more) readAt.current.set(key.key, now);
          const fresh = replace;
          replace = false;
          setKeys((listed) => (fresh ? more : mergeKeys(listed, more)));
          found += more.length;
          next = page.cursor ?? 0;
          setCursor(next);
          setTotal(page.total ?? 0);
          if (next === 0 || found >= PAGE) return;
          setSearching(found);
        }
      } catch (err) {
        if (live.current && scanRun.current === run && !isCancelled(err)) setError(errorMessage(err));
      } finally {
        if (live.current && scanRun.current === run) {
          pending.current = null;
          setLoading(false);
          setLoadingMore(false);
          setSearching(null);
        }
      }
    },
    [sessionKey, database, connected],
  );
  const stopScan = () => {
    scanRun.current++;
    pending.current?.cancel();
    pending.current = null;
    setLoading(false);
    setLoadingMore(false);
    setSearching(null);
  };

  useEffect(() => {
    void scan(applied, 0, false);
  }, [scan, applied, changes]);

  const rows = useMemo(() => buildKeyRows(keys, separator, expanded), [keys, separator, expanded]);
  const partial = cursor !== 0;
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
    initialRect: { width: 260, height: 600 },
  });

  if (!session) return null;

  const openKey = (key: string) => store().openTable(sessionKey, '', key, 'data');
  const toggle = (id: string) =>
    setExpanded((cur) => {
      const next = new Set(cur);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const deleteKey = async (key: string) => {
    try {
      const done = await send([['DEL', key]]);
      if (!done) return;
      store().toast('success', 'Key deleted', key);
      setKeys((listed) => listed.filter((k) => k.key !== key));
    } catch (err) {
      store().toast('error', 'Delete failed', errorMessage(err));
    }
  };

  const rowMenu = (key: string) => [
    { label: 'Open Key', onSelect: () => openKey(key) },
    {
      label: 'Copy Key Name',
      onSelect: () => {
        void copyText(key);
      },
    },
    'separator' as const,
    { label: 'Delete Key', danger: true, onSelect: () => void deleteKey(key) },
  ];

  const databases = session.databases ?? [];
  return (
    <div data-redis-browser="" className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 items-center gap-0.5 px-2 pt-2">
        {databases.length > 1 ? (
          <Dropdown aria-label="Database" className="min-w-0 flex-1" value={database} onChange={(e) => store().setDatabase(sessionKey, e.target.value)}>
            {databases.map((d) => (
              <option key={d} value={d}>
                db{d}
              </option>
            ))}
          </Dropdown>
        ) : (
          <span className="inline-flex h-7 min-w-0 flex-1 items-center gap-1.5 rounded-md px-1.5 text-sm text-fg-muted">
            <Database className="size-3.5 shrink-0 text-fg-subtle" />
            <span className="truncate font-medium">db{database}</span>
          </span>
        )}
        <IconButton label="New Key" size="sm" onClick={() => setCreating(true)}>
          <Plus className="size-3.5" />
        </IconButton>
        <IconButton label={`New Console (${keyLabel('⌘T')})`} size="sm" onClick={() => store().openQuery(sessionKey)}>
          <SquareTerminal className="size-3.5" />
        </IconButton>
        <IconButton label="Active Clients" size="sm" onClick={() => store().openProcesses(sessionKey)}>
          <Activity className="size-3.5" />
        </IconButton>
        <IconButton label="Changes" size="sm" onClick={() => store().openChanges(sessionKey)}>
          <History className="size-3.5" />
        </IconButton>
        <IconButton label="Scan Keys" size="sm" onClick={() => void scan(applied, 0, false)}>
          <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
        </IconButton>
      </div>

      <div className="shrink-0 px-2 pt-1.5 pb-2">
        <div className="relative">
          <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-fg-faint" />
          <input
            aria-label="Key pattern"
            value={pattern}
            placeholder="SCAN pattern (e.g. user:*) ↩"
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setPattern(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                const next = pattern.trim() || '*';
                setPattern(next);
                if (next === applied) void scan(next, 0, false);
                else setApplied(next);
              } else if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                setPattern('*');
                setApplied('*');
              }
            }}
            className="h-7 w-full rounded-md bg-[var(--surface-input)] pr-2 pl-7 font-mono text-xs text-fg ring-1 ring-[var(--border-input)] outline-none ring-inset placeholder:font-sans placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70"
          />
        </div>
      </div>

      <div ref={scrollRef} role="tree" aria-label="Keys" className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-2">
        {error ? (
          <div role="alert" className="m-1 rounded-md bg-rose-500/10 p-2 text-xs break-words text-rose-400 ring-1 ring-rose-500/25 ring-inset light:text-rose-700">
            {error}
          </div>
        ) : loading && keys.length === 0 && searching === null ? (
          <div className="flex justify-center py-6">
            <LoadingSpinner className="size-4" />
          </div>
        ) : keys.length === 0 && searching === null && !partial ? (
          <div className="px-2 py-6 text-center text-xs text-fg-subtle">{applied === '*' ? 'No keys in this database' : 'No matching keys'}</div>
        ) : keys.length === 0 && searching === null ? (
          <div className="px-2 py-4 text-center text-xs text-fg-subtle">
            No matching keys yet: the search stopped before the end of the database.
            <PushButton variant="subtle" size="xs" className="mt-1.5 w-full" loading={loadingMore} onClick={() => void scan(applied, cursor, true)}>
              Search further…
            </PushButton>
          </div>
        ) : (
          <>
            <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
              {virtualizer.getVirtualItems().map((v) => {
                const row = rows[v.index];
                return (
                  <div key={row.kind + row.id} style={{ position: 'absolute', top: 0, left: 0, right: 0, height: v.size, transform: `translateY(${v.start}px)` }}>
                    <KeyRow
                      row={row}
                      partial={partial}
                      readAt={readAt.current.get(row.id) ?? 0}
                      open={expanded.has(row.id)}
                      active={row.kind === 'key' && row.id === activeKey}
                      onClick={() => (row.kind === 'folder' ? toggle(row.id) : openKey(row.id))}
                      onMenu={(e) => {
                        if (row.kind !== 'key') return;
                        e.preventDefault();
                        openMenu(e, rowMenu(row.id));
                      }}
                    />
                  </div>
                );
              })}
            </div>
            {partial && searching === null && (
              <PushButton variant="subtle" size="xs" className="mt-1.5 w-full" loading={loadingMore} onClick={() => void scan(applied, cursor, true)}>
                Load more keys…
              </PushButton>
            )}
          </>
        )}
      </div>

      {searching !== null && (
        <div role="status" data-scan-progress="" className="flex shrink-0 items-center gap-2 border-t border-line-soft px-3 py-1.5 text-2xs text-fg-muted">
          <LoadingSpinner className="size-3 shrink-0" />
          <span className="min-w-0 flex-1 truncate">
            Searching {formatCount(total)} keys for “{applied}”… {formatCount(searching)} found
          </span>
          <PushButton variant="subtle" size="xs" onClick={stopScan}>
            Stop
          </PushButton>
        </div>
      )}
      <div className="flex h-7 shrink-0 items-center gap-2 border-t border-line-soft px-3 text-2xs text-fg-subtle">
        <span data-key-count="" className="tabular-nums">
          {formatCount(keys.length)}
          {total > keys.length ? ` of ${formatCount(total)}` : ''}
          {Math.max(total, keys.length) === 1 ? ' key' : ' keys'}
        </span>
        {separator && (
          <span className="ml-auto font-mono" title="Key tree separator">
            sep “{separator}”
          </span>
        )}
      </div>
      {creating && (
        <NewRedisKeyDialog
          sessionKey={sessionKey}
          database={database}
          onClose={() => setCreating(false)}
          onCreated={(key: string) => {
            setCreating(false);
            openKey(key);
          }}
        />
      )}
      {modal}
    </div>
  );
}

// The milliseconds left of a TTL read at readAt, ticking each second while there is one.
function useTtlLeft(ttlMs: number, readAt: number): number {
  const [now, setNow] = useState(() => Date.now());
  const counting = ttlMs >= 0 && readAt > 0;
  useEffect(() => {
    if (!counting) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [counting, ttlMs, readAt]);
  return counting ? Math.max(0, ttlMs - Math.max(0, now - readAt)) : ttlMs;
}

function KeyRow({
  row,
  partial,
  readAt,
  open,
  active,
  onClick,
  onMenu,
}: {
  row: TreeRow;
  partial: boolean;
  readAt: number;
  open: boolean;
  active: boolean;
  onClick: () => void;
  onMenu: (e: React.MouseEvent) => void;
}) {
  const indent = { paddingLeft: 10 + 14 * row.depth };
  const ttlLeft = useTtlLeft(row.kind === 'key' ? row.summary.ttlMs : -1, readAt);
  if (row.kind === 'folder') {
    const Chevron = open ? ChevronDown : ChevronRight;
    const Icon = open ? FolderOpen : Folder;
    return (
      <div
        role="treeitem"
        aria-expanded={open}
        data-folder={row.id}
        onClick={onClick}
        style={indent}
        className="flex h-[26px] cursor-default items-center gap-1 rounded-md pr-2 text-sm text-fg-muted select-none hover:bg-hover hover:text-fg"
      >
        <Chevron aria-hidden className="size-3 shrink-0 text-fg-faint" />
        <Icon aria-hidden className="size-3.5 shrink-0 text-fg-faint" />
        <span className="min-w-0 flex-1 truncate">{row.label}</span>
        <span
          className="shrink-0 font-mono text-2xs text-fg-faint tabular-nums"
          title={partial ? `${formatCount(row.count)} of the keys loaded so far; load more keys to count them all` : undefined}
        >
          {formatCount(row.count)}
          {partial ? '+' : ''}
        </span>
      </div>
    );
  }
  const ttl = ttlBadge(ttlLeft);
  return (
    <div
      role="treeitem"
      aria-selected={active}
      data-key={row.id}
      title={`${row.id} · ${row.summary.type}${ttl ? ` · TTL ${ttl}` : ''}`}
      onClick={onClick}
      onContextMenu={onMenu}
      style={indent}
      className={cx(
        'flex h-[26px] cursor-default items-center gap-1.5 rounded-md pr-2 text-sm select-none',
        active ? 'bg-accent-strong/20 text-fg' : 'text-fg-muted hover:bg-hover hover:text-fg',
      )}
    >
      <RedisTypeBadge badge={typeBadge(row.summary.type)} className="w-8" />
      <span className="min-w-0 flex-1 truncate font-mono text-xs">{row.label}</span>
      {ttl && <span className="shrink-0 rounded bg-amber-500/12 px-1 font-mono text-2xs text-amber-400 tabular-nums light:text-amber-700">{ttl}</span>}
    </div>
  );
}
