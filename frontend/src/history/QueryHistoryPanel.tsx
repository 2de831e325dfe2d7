import { CircleCheck, CircleX, Copy, History, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { HistoryEntry } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { errorMessage } from '@/lib/errors';
import { formatAgo, formatCount, formatDuration } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { IconButton, LoadingSpinner } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { isModalOpen } from '@/ui/ModalFrame';
import { SearchField } from '@/ui/SearchField';

export const HISTORY_SEARCH_WAIT_MS = 140;
export const HISTORY_LIMIT = 300;

// Puts an entry where the user can run it: the active editor, a new tab of its
// session, or the clipboard.
export async function applyHistoryEntry(entry: HistoryEntry): Promise<void> {
  const s = useAppStore.getState();
  const active = s.tabs.find((t) => t.id === s.activeTabId);
  const insert = active?.kind === 'query' ? s.commands[active.id]?.insertSql : undefined;
  if (insert) {
    insert(entry.sql);
    s.toast('success', 'Inserted query into editor');
  } else if (entry.connKey && s.sessions[entry.connKey]) {
    s.openQuery(entry.connKey, entry.sql);
  } else {
    if (await copyText(entry.sql)) s.toast('info', 'Copied to clipboard', 'Connect to that database to run it in a tab.');
    else s.toast('error', 'Could not copy SQL');
  }
}

export function QueryHistoryPanel() {
  const [search, setSearch] = useState('');
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [highlight, setHighlight] = useState(-1);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const store = useAppStore.getState;

  useEffect(() => inputRef.current?.focus(), []);

  useEffect(() => {
    let call: ReturnType<typeof ClientService.ListHistory> | null = null;
    let done = false;
    const load = () => {
      call = ClientService.ListHistory(search, HISTORY_LIMIT);
      call.then(
        (list) => {
          if (done) return;
          setEntries(list ?? []);
          setHighlight(-1);
        },
        (err) => {
          if (!done && (err as Error)?.name !== 'CancelError') store().toast('error', 'Could not load history', errorMessage(err));
        },
      );
    };
    const timer = search === '' ? (load(), 0) : window.setTimeout(load, HISTORY_SEARCH_WAIT_MS);
    return () => {
      done = true;
      window.clearTimeout(timer);
      call?.cancel();
    };
  }, [search, store]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const s = store();
      if (s.paletteOpen || s.modal || s.confirmState || s.hostKeyPrompt || s.passwordPrompt || isModalOpen()) return;
      e.preventDefault();
      s.set({ historyOpen: false });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);

  useEffect(() => {
    if (highlight < 0) return;
    listRef.current?.querySelector(`[data-history-index="${highlight}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [highlight]);

  const list = entries ?? [];
  const onSearchKey = (e: React.KeyboardEvent) => {
    if (list.length === 0) return;
    if (e.key === 'ArrowDown') setHighlight((h) => (h + 1) % list.length);
    else if (e.key === 'ArrowUp') setHighlight((h) => (h <= 0 ? list.length - 1 : h - 1));
    else if (e.key === 'Enter' && highlight >= 0) void applyHistoryEntry(list[highlight]);
    else return;
    e.preventDefault();
  };

  const clear = async () => {
    const ok = await store().confirm({
      title: 'Clear query history?',
      message: 'All query history is removed. This can’t be undone.',
      confirmLabel: 'Clear',
      tone: 'danger',
    });
    if (!ok) return;
    await ClientService.ClearHistory().catch(() => {});
    setEntries([]);
    setHighlight(-1);
  };

  const copy = async (sql: string) => {
    if (await copyText(sql)) store().toast('success', 'Copied SQL');
    else store().toast('error', 'Could not copy SQL');
  };

  return (
    <aside
      aria-label="Query History"
      className="flex h-full w-[420px] shrink-0 flex-col border-l border-line bg-sidebar shadow-[-12px_0_32px_-16px_rgb(0_0_0/0.5)]"
    >
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        <History className="size-4 text-fg-subtle" />
        <span className="flex-1 text-base font-semibold">Query History</span>
        <IconButton label="Clear history" size="sm" onClick={() => void clear()}>
          <Trash2 className="size-3.5" />
        </IconButton>
        <IconButton label="Close (esc)" size="sm" onClick={() => store().set({ historyOpen: false })}>
          <X className="size-3.5" />
        </IconButton>
      </div>
      <div className="shrink-0 border-b border-line-soft p-2">
        <SearchField
          ref={inputRef}
          value={search}
          onChange={setSearch}
          onKeyDown={onSearchKey}
          placeholder="Search SQL, connection, database…"
        />
      </div>
      <div ref={listRef} role="listbox" aria-label="History entries" className="min-h-0 flex-1 overflow-y-auto">
        {entries === null ? (
          <div className="flex justify-center p-6">
            <LoadingSpinner className="size-4" />
          </div>
        ) : list.length === 0 ? (
          <div className="p-8 text-center text-sm text-fg-subtle">{search ? 'No matching queries' : 'Queries you run show up here'}</div>
        ) : (
          list.map((e, i) => (
            <div
              key={e.id}
              role="option"
              aria-selected={i === highlight}
              data-history-index={i}
              title="Click or press Enter to insert into the editor"
              onMouseEnter={() => setHighlight(i)}
              onClick={() => void applyHistoryEntry(e)}
              className={cx(
                'group relative cursor-default border-b border-line-soft px-3 py-2',
                i === highlight ? 'bg-[var(--surface-grid-selected)]' : 'hover:bg-hover',
              )}
            >
              <pre
                className={cx(
                  'line-clamp-3 font-mono text-[12px] leading-[17px] break-words whitespace-pre-wrap',
                  e.error ? 'text-rose-400 light:text-rose-600' : 'text-fg',
                )}
              >
                {e.sql}
              </pre>
              <div className="mt-1 flex min-w-0 items-center gap-1.5 text-2xs text-fg-subtle">
                {e.error ? (
                  <CircleX aria-label="Failed" className="size-3 shrink-0 text-rose-400" />
                ) : (
                  <CircleCheck aria-label="Succeeded" className="size-3 shrink-0 text-emerald-400" />
                )}
                <span className="truncate">
                  {e.connName} · {e.database}
                </span>
                <span>·</span>
                <span className="shrink-0 tabular-nums">{formatDuration(e.durationMs)}</span>
                {!e.error && e.rowCount > 0 && (
                  <>
                    <span>·</span>
                    <span className="shrink-0 tabular-nums">{formatCount(e.rowCount)} {e.rowCount === 1 ? 'row' : 'rows'}</span>
                  </>
                )}
                <span className="ml-auto shrink-0">{formatAgo(e.executedAt)}</span>
              </div>
              <button
                type="button"
                aria-label="Copy SQL"
                title="Copy SQL"
                onClick={(ev) => {
                  ev.stopPropagation();
                  void copy(e.sql);
                }}
                className="absolute top-1.5 right-2 hidden size-6 items-center justify-center rounded-md bg-raised text-fg-subtle ring-1 ring-line ring-inset group-hover:flex hover:text-fg"
              >
                <Copy className="size-3" />
              </button>
            </div>
          ))
        )}
      </div>
    </aside>
  );
}
