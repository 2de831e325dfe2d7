import { useVirtualizer } from '@tanstack/react-virtual';
import { ArrowDown, Copy, Eraser, Pause, Play } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import * as EngineService from '@/api/gen/EngineService';
import type { InstanceView, LogLine } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { useAppStore } from '@/store/appStore';
import { IconButton, LoadingSpinner } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { SegmentedControl } from '@/ui/inputs';
import { SearchField } from '@/ui/SearchField';
import { logLevelOf, logTime, mergeFetchedLogs, visibleLogLines, type LogLevel } from './serviceModel';

const store = useAppStore.getState;
const ROW = 21;
const NEAR_BOTTOM = 42;
const noLines: LogLine[] = [];

// Services whose buffered lines were fetched while this page lives; events keep them current.
export const loadedLogIds = new Set<string>();

const levels = [
  { value: 'all' as LogLevel, label: 'All' },
  { value: 'warnings' as LogLevel, label: 'Warnings' },
  { value: 'errors' as LogLevel, label: 'Errors' },
];

function lineTone(line: LogLine): string {
  const level = logLevelOf(line);
  if (level === 'errors') return 'text-rose-400 light:text-rose-600';
  if (level === 'warnings') return 'text-amber-400 light:text-amber-600';
  if (line.stream === 'sys') return 'text-accent';
  return 'text-fg-muted';
}

export function InstanceLogsPanel({ inst }: { inst: InstanceView }) {
  const id = inst.id;
  const lines = useAppStore((s) => s.logs[id] ?? noLines);
  const [search, setSearch] = useState('');
  const [level, setLevel] = useState<LogLevel>('all');
  const [paused, setPaused] = useState(false);
  const [atBottom, setAtBottom] = useState(true);
  const [follow, setFollow] = useState(true);
  const [loaded, setLoaded] = useState(() => loadedLogIds.has(id));
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (loadedLogIds.has(id)) return;
    loadedLogIds.add(id);
    let live = true;
    EngineService.GetLogs(id)
      .then((fetched) => {
        useAppStore.setState((s) => ({ logs: { ...s.logs, [id]: mergeFetchedLogs(fetched ?? [], s.logs[id] ?? []) } }));
      })
      .catch(() => loadedLogIds.delete(id))
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, [id]);

  const visible = useMemo(() => visibleLogLines(lines, search, level), [lines, search, level]);
  const virtual = useVirtualizer({ count: visible.length, getScrollElement: () => scroller.current, estimateSize: () => ROW, overscan: 30 });

  // Rows have one fixed height, so the end is known without measuring.
  const toBottom = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  useLayoutEffect(() => {
    if (!paused && follow) toBottom();
  }, [visible, paused, follow]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM;
    setAtBottom(near);
    setFollow(near);
  };

  const copyVisible = async () => {
    const n = visible.length;
    if (await copyText(visible.map((l) => l.text).join('\n'))) store().toast('success', `Copied ${n} log line${n === 1 ? '' : 's'}`);
    else store().toast('error', 'Copy failed', 'The clipboard is not available.');
  };
  const clear = async () => {
    try {
      await EngineService.ClearLogs(id);
    } catch {
      /* the view is emptied either way */
    }
    useAppStore.setState((s) => ({ logs: { ...s.logs, [id]: [] } }));
    setFollow(true);
    setAtBottom(true);
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-11 shrink-0 items-center gap-2 border-b border-line-soft px-4">
        <SearchField value={search} onChange={setSearch} placeholder="Search logs" aria-label="Search logs" clearLabel="Clear search" clearOnEscape className="w-60" />
        <SegmentedControl value={level} options={levels} onChange={setLevel} size="xs" label="Log level" />
        <span className="mx-1 h-4 w-px bg-line" />
        <IconButton
          size="sm"
          label={paused ? 'Resume autoscroll' : 'Pause autoscroll'}
          active={paused}
          onClick={() => {
            if (paused) setFollow(true);
            setPaused(!paused);
          }}
        >
          {paused ? <Play className="size-3.5 text-accent" /> : <Pause className="size-3.5" />}
        </IconButton>
        {!atBottom && (
          <IconButton
            size="sm"
            label="Scroll to bottom"
            onClick={() => {
              setFollow(true);
              setAtBottom(true);
              toBottom();
            }}
          >
            <ArrowDown className="size-3.5" />
          </IconButton>
        )}
        <IconButton size="sm" label="Copy visible logs" disabled={visible.length === 0} onClick={() => void copyVisible()}>
          <Copy className="size-3.5" />
        </IconButton>
        <IconButton size="sm" label="Clear all logs" disabled={lines.length === 0} onClick={() => void clear()}>
          <Eraser className="size-3.5" />
        </IconButton>
        <span className="ml-auto text-xs text-fg-faint tabular-nums">{visible.length !== lines.length ? `${visible.length} of ${lines.length}` : ''}</span>
      </div>
      <div
        ref={scroller}
        onScroll={onScroll}
        data-testid="log-lines"
        className="relative min-h-0 flex-1 overflow-auto bg-[var(--surface-terminal)] font-mono text-[11.5px] leading-[18px] select-text"
      >
        {!loaded ? (
          <div className="flex h-full items-center justify-center">
            <LoadingSpinner className="size-5" />
          </div>
        ) : visible.length === 0 ? (
          <div className="flex h-full items-center justify-center font-sans text-sm text-fg-subtle">
            {lines.length ? 'No log lines match these filters.' : 'No output yet. Server logs stream here live.'}
          </div>
        ) : (
          <div style={{ height: virtual.getTotalSize() }} className="relative w-full min-w-max">
            {virtual.getVirtualItems().map((row) => {
              const line = visible[row.index];
              return (
                <div
                  key={row.key}
                  data-log-row
                  className="absolute left-0 flex w-full items-center whitespace-pre"
                  style={{ top: row.start, height: ROW }}
                >
                  <span className="w-[10ch] shrink-0 self-stretch border-r border-line-soft pr-2 pl-3 text-fg-faint tabular-nums leading-[21px] box-content">
                    {logTime(line.t)}
                  </span>
                  <span className={cx('pr-4 pl-3', lineTone(line))}>{line.text}</span>
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
