import { Copy, Pause, Play, SquareTerminal, SquareArrowOutUpRight, Trash2, X } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { SQLLogEntry } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { isFixedWorkspace } from '@/lib/constants';

import { formatCount, formatDuration } from '@/lib/format';
import { readStorage, writeStorage } from '@/lib/storage';
import { MAX_SQL_LOGS, useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { SegmentedControl } from '@/ui/inputs';
import { SearchField } from '@/ui/SearchField';
import {
  CONSOLE_DEFAULT,
  CONSOLE_HEIGHT_KEY,
  CONSOLE_MAX,
  CONSOLE_MIN,
  consoleHeight,
  copyAsSql,
  inCategory,
  inScope,
  logTime,
  matchesText,
  mergeLogs,
  sourceBadge,
  type Category,
  type Scope,
} from './consoleModel';

const BADGE_TONES: Record<string, string> = {
  BROWSE: 'bg-sky-500/12 text-sky-400 light:text-sky-700',
  QUERY: 'bg-violet-500/14 text-violet-300 light:text-violet-700',
  EDIT: 'bg-amber-500/14 text-amber-400 light:text-amber-700',
  SCHEMA: 'bg-teal-500/14 text-teal-300 light:text-teal-700',
  SYS: 'bg-[var(--surface-chip)] text-fg-subtle',
  ERR: 'bg-rose-500/16 text-rose-400 light:text-rose-700',
};

const FOLLOW_SLACK = 28;

export function SqlConsolePanel() {
  const logs = useAppStore((s) => s.sqlLogs);
  const workspace = useAppStore((s) => s.workspace);
  const store = useAppStore.getState;
  const sessionKey = isFixedWorkspace(workspace) ? null : workspace;

  const [height, setHeight] = useState(() => consoleHeight(readStorage(CONSOLE_HEIGHT_KEY)));
  const [paused, setPaused] = useState<SQLLogEntry[] | null>(null);
  const [scope, setScope] = useState<Scope>('current');
  const [category, setCategory] = useState<Category>('all');
  const [text, setText] = useState('');
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const listRef = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);

  useEffect(() => {
    store().set({ sqlLogUnreadErrors: 0 });
    ClientService.ListSQLLogs(MAX_SQL_LOGS).then(
      (list) => store().set({ sqlLogs: mergeLogs(store().sqlLogs, list ?? [], MAX_SQL_LOGS) }),
      () => {},
    );
  }, [store]);

  const source = paused ?? logs;
  const scoped = useMemo(() => source.filter((e) => inScope(e, scope, sessionKey)), [source, scope, sessionKey]);
  const errorCount = useMemo(() => scoped.filter((e) => e.error).length, [scoped]);
  const visible = useMemo(() => scoped.filter((e) => inCategory(e, category) && matchesText(e, text)), [scoped, category, text]);
  const showWhere = scope === 'all' || sessionKey === null;

  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && !paused && atBottom.current) el.scrollTop = el.scrollHeight;
  }, [visible, paused]);

  const onScroll = () => {
    const el = listRef.current;
    if (el) atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK;
  };

  const onDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const start = height;
    let last = start;
    const move = (ev: PointerEvent) => {
      last = Math.min(CONSOLE_MAX, Math.max(CONSOLE_MIN, start + (startY - ev.clientY)));
      setHeight(last);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      writeStorage(CONSOLE_HEIGHT_KEY, String(Math.round(last)));
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const copy = async (sql: string, title: string) => {
    if (await copyText(sql)) store().toast('success', title);
    else store().toast('error', 'Could not copy SQL');
  };

  const chips: { value: Category; label: string }[] = [
    { value: 'all', label: 'All' },
    { value: 'browse', label: 'Browse' },
    { value: 'query', label: 'Query' },
    { value: 'writes', label: 'Writes' },
    { value: 'errors', label: errorCount > 0 ? `Errors (${errorCount})` : 'Errors' },
  ];

  return (
    <section
      aria-label="SQL Console"
      style={{ height }}
      className="relative flex shrink-0 flex-col border-t border-line bg-[var(--surface-terminal)]"
    >
      <div
        role="separator"
        aria-label="Resize SQL Console"
        title="Drag to resize · Double-click to reset"
        onPointerDown={onDrag}
        onDoubleClick={() => {
          setHeight(CONSOLE_DEFAULT);
          writeStorage(CONSOLE_HEIGHT_KEY, String(CONSOLE_DEFAULT));
        }}
        className="absolute -top-[3px] right-0 left-0 z-10 h-[6px] cursor-row-resize hover:bg-accent/30"
      />
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        <SquareTerminal className="size-4 text-fg-subtle" />
        <span className="text-sm font-semibold">SQL Console</span>
        <span data-console-count="" className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs text-fg-subtle tabular-nums">
          {formatCount(visible.length)}
        </span>
        {sessionKey !== null && (
          <SegmentedControl
            size="xs"
            value={scope}
            onChange={setScope}
            options={[
              { value: 'current', label: 'Current' },
              { value: 'all', label: 'All' },
            ]}
          />
        )}
        <div className="flex items-center gap-1">
          {chips.map((c) => (
            <button
              key={c.value}
              type="button"
              aria-pressed={category === c.value}
              onClick={() => setCategory(c.value)}
              className={cx(
                'h-5 rounded-full px-2 text-xs font-medium transition-colors',
                category === c.value ? 'bg-accent-strong text-white' : 'text-fg-subtle hover:bg-hover hover:text-fg',
                c.value === 'errors' && errorCount > 0 && category !== c.value && 'text-rose-400',
              )}
            >
              {c.label}
            </button>
          ))}
        </div>
        <SearchField size="xs" className="ml-auto w-56" value={text} onChange={setText} clearLabel="Clear filter" placeholder="Filter SQL…" />
        <IconButton label={paused ? 'Resume Live Stream' : 'Pause Live Stream'} size="sm" active={!!paused} onClick={() => setPaused(paused ? null : logs)}>
          {paused ? <Play className="size-3.5" /> : <Pause className="size-3.5" />}
        </IconButton>
        <IconButton
          label="Copy Visible SQL"
          size="sm"
          disabled={visible.length === 0}
          onClick={() => void copy(copyAsSql(visible), `Copied ${visible.length} console ${visible.length === 1 ? 'entry' : 'entries'}`)}
        >
          <Copy className="size-3.5" />
        </IconButton>
        <IconButton
          label="Clear Console"
          size="sm"
          disabled={logs.length === 0}
          onClick={() => {
            setPaused(null);
            store().clearSqlLogs();
          }}
        >
          <Trash2 className="size-3.5" />
        </IconButton>
        <IconButton label={`Close SQL Console (${keyLabel('⌘J')})`} size="sm" onClick={() => store().set({ consoleOpen: false })}>
          <X className="size-3.5" />
        </IconButton>
      </div>
      <div ref={listRef} onScroll={onScroll} className="selectable min-h-0 flex-1 overflow-y-auto py-1 font-mono text-[12px]">
        {visible.length === 0 ? (
          <div className="flex h-full items-center justify-center font-sans text-sm text-fg-subtle">
            {logs.length === 0 ? 'Queries and commands executed by Brume will stream here live.' : 'No entries match the current filter.'}
          </div>
        ) : (
          visible.map((e) => {
            const badge = sourceBadge(e);
            const open = expanded.has(e.id);
            return (
              <div
                key={e.id}
                data-log-id={e.id}
                onClick={() =>
                  setExpanded((x) => {
                    const next = new Set(x);
                    if (next.has(e.id)) next.delete(e.id);
                    else next.add(e.id);
                    return next;
                  })
                }
                className="group relative px-3 py-[3px] hover:bg-hover"
              >
                <div className="flex min-w-0 items-baseline gap-2">
                  <span className="shrink-0 text-fg-faint tabular-nums">{logTime(e.timestamp)}</span>
                  <span className={cx('w-[52px] shrink-0 rounded px-1 text-center text-2xs font-semibold', BADGE_TONES[badge])}>{badge}</span>
                  {showWhere && (
                    <span className="max-w-[180px] shrink-0 truncate text-fg-subtle">
                      {e.connName}
                      {e.database ? `/${e.database}` : ''}
                    </span>
                  )}
                  <span className={cx('min-w-0 flex-1 text-fg', open ? 'break-words whitespace-pre-wrap' : 'truncate')}>
                    {open ? e.sql : e.sql.replace(/\s+/g, ' ').trim()}
                  </span>
                  {!e.error && e.rowCount >= 0 && (
                    <span className="shrink-0 text-fg-subtle tabular-nums">
                      {formatCount(e.rowCount)} {e.rowCount === 1 ? 'row' : 'rows'}
                    </span>
                  )}
                  <span className="w-16 shrink-0 text-right text-fg-subtle tabular-nums">{formatDuration(e.durationMs)}</span>
                </div>
                {e.error && <div className="mt-0.5 pl-[148px] break-words whitespace-pre-wrap text-rose-400 light:text-rose-600">{e.error}</div>}
                <div className="absolute top-0.5 right-2 hidden items-center gap-1 rounded-md bg-panel p-0.5 shadow-[var(--shadow-pop)] group-hover:flex">
                  <PushButton
                    size="xs"
                    variant="ghost"
                    icon={<Copy className="size-3" />}
                    onClick={(ev) => {
                      ev.stopPropagation();
                      void copy(e.sql, 'Copied SQL');
                    }}
                  >
                    Copy SQL
                  </PushButton>
                  {e.sessionKey && (
                    <PushButton
                      size="xs"
                      variant="ghost"
                      icon={<SquareArrowOutUpRight className="size-3" />}
                      onClick={(ev) => {
                        ev.stopPropagation();
                        store().openQuery(e.sessionKey, `${e.sql}\n`);
                      }}
                    >
                      Open in Query Tab
                    </PushButton>
                  )}
                </div>
              </div>
            );
          })
        )}
      </div>
    </section>
  );
}
