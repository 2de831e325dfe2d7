import { useVirtualizer } from '@tanstack/react-virtual';
import { GitCommitHorizontal, RotateCcw } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { ChangeDetail, ChangeEntry } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { FilterField } from '@/listing/FilterField';
import { LoadingPane } from '@/listing/LoadingPane';
import { RefreshButton } from '@/listing/RefreshButton';
import { useListFilter } from '@/listing/useListFilter';
import { useTabList } from '@/listing/useTabList';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { useWritePreview } from '@/writes/useWritePreview';
import { ChangeDetailPane } from './ChangeDetailPane';
import { canRevert, changeTime, changeTitle, matchesChange, statusGlyph } from './changeModel';

const ROW_HEIGHT = 52;
const OVERSCAN = 12;
const LIMIT = 1000;

export function ChangeStatusGlyph({ entry }: { entry: ChangeEntry }) {
  const g = statusGlyph(entry);
  return (
    <span title={g.tooltip} aria-label={g.tooltip} className={cx('w-3 shrink-0 text-center text-xs', g.tone)}>
      {g.mark}
    </span>
  );
}

export function ChangesTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const version = useAppStore((s) => s.changesVersion[key] ?? 0);
  const connected = useAppStore((s) => !!s.sessions[key]);
  const dialect = useAppStore((s) => s.sessions[key]?.info.kind) ?? 'postgres';
  const store = useAppStore.getState;
  const { reviewRevert, modal } = useWritePreview();

  const filter = useListFilter(active);
  const [selected, setSelected] = useState<number | null>(null);
  const [detail, setDetail] = useState<ChangeDetail | null>(null);
  const [detailError, setDetailError] = useState<string | null>(null);
  const [reverting, setReverting] = useState<number | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  const fetch = useCallback(() => ClientService.ListChanges(key, LIMIT), [key]);
  // The selection stays on its change while the list has it, else moves to the newest.
  const keepSelection = (list: ChangeEntry[]) => {
    const sel = selectedRef.current;
    setSelected(sel !== null && list.some((e) => e.id === sel) ? sel : (list[0]?.id ?? null));
  };
  const { list: entries, loading, error: loadError, load } = useTabList<ChangeEntry>(tab.id, fetch, { loaded: keepSelection, auto: false });

  useEffect(() => {
    if (active) void load();
  }, [active, version, load]);

  useEffect(() => {
    setDetailError(null);
    if (selected === null) {
      setDetail(null);
      return;
    }
    let current = true;
    ClientService.GetChange(selected).then(
      (d) => current && setDetail(d),
      (err) => {
        if (!current) return;
        setDetail(null);
        setDetailError(errorMessage(err));
      },
    );
    return () => {
      current = false;
    };
  }, [selected, version]);

  const all = useMemo(() => entries ?? [], [entries]);
  const filtered = useMemo(() => all.filter((e) => matchesChange(e, all, filter.value)), [all, filter.value]);
  const virtual = useVirtualizer({ count: filtered.length, getScrollElement: () => listRef.current, estimateSize: () => ROW_HEIGHT, overscan: OVERSCAN });

  const selectAndShow = useCallback(
    (id: number) => {
      setSelected(id);
      const at = filtered.findIndex((e) => e.id === id);
      if (at >= 0) virtual.scrollToIndex(at, { align: 'auto' });
    },
    [filtered, virtual],
  );

  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      if ((e.target as HTMLElement | null)?.closest?.('.cm-editor') || filtered.length === 0) return;
      e.preventDefault();
      const at = filtered.findIndex((x) => x.id === selectedRef.current);
      const next = e.key === 'ArrowDown' ? (at < 0 ? 0 : Math.min(filtered.length - 1, at + 1)) : at < 0 ? filtered.length - 1 : Math.max(0, at - 1);
      selectAndShow(filtered[next].id);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, filtered, selectAndShow]);

  const revert = async (entry: ChangeEntry) => {
    setReverting(entry.id);
    try {
      const result = await reviewRevert(key, entry.id);
      if (result) {
        store().toast('success', 'Reverted', entry.summary);
        setSelected(result.entryId);
        selectedRef.current = result.entryId;
        await load();
      }
    } catch (err) {
      store().toast('error', "Couldn't revert", errorMessage(err));
    } finally {
      setReverting(null);
    }
  };

  if (entries === null && !loadError) {
    return <LoadingPane>{modal}</LoadingPane>;
  }
  if (all.length === 0) {
    return (
      <>
        <EmptyState icon={<GitCommitHorizontal className="size-5" />} title={loadError ? "Couldn't load changes" : 'No changes yet'}>
          {loadError ?? 'Every write to this connection is recorded here for 90 days, with the rows it changed — so you can review or revert it.'}
        </EmptyState>
        {modal}
      </>
    );
  }

  const selectedEntry = all.find((e) => e.id === selected);
  return (
    <div className="flex h-full min-h-0">
      <div className="flex w-[380px] shrink-0 flex-col border-r border-line-soft">
        <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
          <span className="text-sm font-semibold">Changes</span>
          <span data-changes-count="" className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs text-fg-subtle tabular-nums">
            {filter.value.trim() ? `${filtered.length} / ${all.length}` : all.length}
          </span>
          <RefreshButton loading={loading} onRefresh={() => void load()} className="ml-auto" />
        </div>
        <div className="shrink-0 border-b border-line-soft p-2">
          <FilterField filter={filter} placeholder="Filter changes…" />
        </div>
        <div ref={listRef} role="listbox" aria-label="Changes" className="min-h-0 flex-1 overflow-y-auto">
          {filtered.length === 0 ? (
            <div className="p-6 text-center text-sm text-fg-subtle">No matching changes</div>
          ) : (
            <div style={{ height: virtual.getTotalSize(), position: 'relative' }}>
              {virtual.getVirtualItems().map((v) => {
                const e = filtered[v.index];
                const faint = e.status === 'reverted' || e.status === 'failed';
                return (
                  <div
                    key={e.id}
                    role="option"
                    aria-selected={e.id === selected}
                    data-change-id={e.id}
                    onMouseDown={() => setSelected(e.id)}
                    style={{ position: 'absolute', top: 0, left: 0, right: 0, height: ROW_HEIGHT, transform: `translateY(${v.start}px)` }}
                    className={cx(
                      'flex cursor-default items-center gap-2 border-b border-line-soft px-3',
                      e.id === selected ? 'bg-[var(--surface-grid-selected)]' : 'hover:bg-hover',
                    )}
                  >
                    <ChangeStatusGlyph entry={e} />
                    <div className="min-w-0 flex-1">
                      <div className={cx('truncate font-mono text-[12px]', faint ? 'text-fg-subtle' : 'text-fg')}>{changeTitle(e, all)}</div>
                      <div className="truncate text-2xs text-fg-subtle">
                        {changeTime(e.createdAt)} · {e.source} · #{e.id}
                      </div>
                    </div>
                    {canRevert(e) ? (
                      <span title={connected ? undefined : 'Connect to revert'} onMouseDown={(ev) => ev.stopPropagation()}>
                        <PushButton
                          size="xs"
                          icon={<RotateCcw className="size-3" />}
                          loading={reverting === e.id}
                          disabled={!connected || reverting !== null}
                          onClick={() => void revert(e)}
                        >
                          Revert
                        </PushButton>
                      </span>
                    ) : e.status === 'reverted' && e.revertedBy > 0 ? (
                      <button
                        type="button"
                        onMouseDown={(ev) => ev.stopPropagation()}
                        onClick={() => selectAndShow(e.revertedBy)}
                        className="shrink-0 text-2xs text-accent hover:underline"
                      >
                        reverted
                      </button>
                    ) : e.status === 'applied' && !e.undoable ? (
                      <span className="shrink-0 text-2xs text-fg-faint">can't undo</span>
                    ) : null}
                  </div>
                );
              })}
            </div>
          )}
        </div>
      </div>
      <div className="min-w-0 flex-1 overflow-y-auto">
        {detailError ? (
          <div className="p-4">
            <div className="rounded-md bg-rose-500/10 px-3 py-2 ring-1 ring-rose-500/30 ring-inset">
              <div className="text-sm font-semibold text-rose-300 light:text-rose-700">Couldn't load change details</div>
              <div className="mt-1 text-xs text-rose-300/90 light:text-rose-700">{detailError}</div>
            </div>
          </div>
        ) : detail && selectedEntry && detail.id === selected ? (
          <ChangeDetailPane detail={detail} title={changeTitle(selectedEntry, all)} dialect={dialect} select={selectAndShow} />
        ) : null}
      </div>
      {modal}
    </div>
  );
}
