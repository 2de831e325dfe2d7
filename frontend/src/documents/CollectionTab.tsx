// A MongoDB collection, page by page: filter, sort and projection in shell notation, the
// documents in a grid and one of them in the side panel, export, and the index list.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight, Download, PanelRight, PlugZap, RefreshCw, Star, X } from 'lucide-react';
import * as ClientService from '@/api/gen/ClientService';
import type { DocPage } from '@/api/gen/types';
import { CodeEditor, type CodeEditorHandle } from '@/editor/CodeEditor';
import { errorMessage, isCancelled } from '@/lib/errors';
import { useTabActivity } from '@/lib/tabActivity';
import { ReconnectButton } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { DataGrid } from '@/grid/DataGrid';
import { EmptyState } from '@/ui/EmptyState';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { SegmentedControl } from '@/ui/inputs';
import { PopupMenu } from '@/ui/PopupMenu';
import { cx } from '@/ui/cx';
import { CollectionIndexesView } from './CollectionIndexesView';
import { DocumentPanel } from './DocumentPanel';
import {
  anyText,
  docTitle,
  EMPTY_QUERY,
  exportLabels,
  fixSelection,
  PAGE_SIZE,
  panelWidth,
  rangeText,
  trimQuery,
  type QueryTexts,
} from './collectionModel';

function QueryField(props: {
  label: string;
  value: string;
  placeholder: string;
  applied: boolean;
  wide?: boolean;
  handleRef?: React.MutableRefObject<CodeEditorHandle | null>;
  onChange: (text: string) => void;
  onRun: () => void;
}) {
  return (
    <label className={cx('flex min-w-0 items-center gap-2', props.wide ? 'flex-[2]' : 'flex-1')}>
      <span className="shrink-0 text-xs font-medium text-fg-subtle">{props.label}</span>
      <div
        aria-label={props.label}
        className={cx(
          'h-7 min-w-0 flex-1 overflow-hidden rounded-md bg-[var(--surface-input)] px-1 ring-1 ring-inset',
          props.applied ? 'ring-accent/70' : 'ring-[var(--border-input)]',
        )}
      >
        <CodeEditor
          value={props.value}
          dialect="mongodb"
          singleLine
          controlled
          lineNumbers={false}
          placeholder={props.placeholder}
          handleRef={props.handleRef}
          onChange={props.onChange}
          onRun={() => props.onRun()}
          className="h-full text-xs"
        />
      </div>
    </label>
  );
}

export function CollectionTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const database = tab.database ?? '';
  const schema = tab.schema ?? '';
  const collection = tab.table ?? '';
  const view = tab.view === 'structure' ? 'structure' : 'data';
  const connected = useAppStore((s) => !!s.sessions[key]);
  const favorite = useAppStore((s) => !!s.sessions[key]?.favorites.includes(`${schema}.${collection}`));
  const toast = useAppStore((s) => s.toast);
  const updateTab = useAppStore((s) => s.updateTab);
  const toggleFavorite = useAppStore((s) => s.toggleFavorite);
  const registerCommands = useAppStore((s) => s.registerCommands);
  const unregisterCommands = useAppStore((s) => s.unregisterCommands);

  const [page, setPage] = useState<DocPage | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pageIndex, setPageIndex] = useState(0);
  const [draft, setDraft] = useState<QueryTexts>(EMPTY_QUERY);
  const [applied, setApplied] = useState<QueryTexts>(EMPTY_QUERY);
  const [reload, setReload] = useState(0);
  const [selected, setSelected] = useState<number | null>(null);
  const [panelOpen, setPanelOpen] = useState(true);
  const [width, setWidth] = useState(380);
  const [exportAt, setExportAt] = useState<{ x: number; y: number } | null>(null);
  const filterRef = useRef<CodeEditorHandle | null>(null);
  const areaRef = useRef<HTMLDivElement>(null);

  useTabActivity(tab.id, loading, 0);

  useEffect(() => {
    if (!connected || view !== 'data') return;
    setLoading(true);
    setError(null);
    const call = ClientService.GetDocuments(key, database, {
      collection,
      filter: applied.filter,
      sort: applied.sort,
      projection: applied.projection,
      skip: pageIndex * PAGE_SIZE,
      limit: PAGE_SIZE,
    });
    call.then(
      (p) => {
        setPage(p);
        setLoading(false);
      },
      (err) => {
        if (isCancelled(err)) return;
        setError(errorMessage(err));
        setLoading(false);
      },
    );
    return () => call.cancel();
  }, [connected, key, database, collection, view, pageIndex, applied, reload]);

  const rows = page?.rows.length ?? 0;
  useEffect(() => {
    setSelected((s) => fixSelection(s, rows));
  }, [rows, page]);

  const apply = useCallback(() => {
    setPageIndex(0);
    setApplied(trimQuery(draft));
    setReload((n) => n + 1);
  }, [draft]);
  const refresh = useCallback(() => setReload((n) => n + 1), []);
  const clear = () => {
    setDraft(EMPTY_QUERY);
    if (anyText(applied)) {
      setApplied(EMPTY_QUERY);
      setPageIndex(0);
      setReload((n) => n + 1);
    }
  };

  useEffect(() => {
    registerCommands(tab.id, { run: apply, refresh, pendingChanges: () => 0 });
    return () => unregisterCommands(tab.id);
  }, [tab.id, apply, refresh, registerCommands, unregisterCommands]);

  // ⌘F focuses the filter, ⌥⌘I shows or hides the panel.
  useEffect(() => {
    if (!active || view !== 'data') return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey)) return;
      if (e.key.toLowerCase() === 'f' && !e.altKey && !e.shiftKey) {
        e.preventDefault();
        filterRef.current?.view.focus();
      } else if (e.altKey && (e.code === 'KeyI' || e.key.toLowerCase() === 'i')) {
        e.preventDefault();
        setPanelOpen((o) => !o);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, view]);

  const runExport = async (format: 'jsonl' | 'json' | 'csv') => {
    try {
      const path = await ClientService.ExportDocuments(key, database, { collection, ...applied, skip: 0, limit: 0 }, format);
      if (path) toast('success', `Exported ${collection}`, path);
    } catch (err) {
      toast('error', 'Export failed', errorMessage(err));
    }
  };

  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    const area = areaRef.current;
    if (!area) return;
    const move = (ev: MouseEvent) => {
      const r = area.getBoundingClientRect();
      setWidth(panelWidth(ev.clientX, r.right, r.width));
    };
    const up = () => {
      document.body.style.cursor = '';
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    document.body.style.cursor = 'col-resize';
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const gridKey = useMemo(() => JSON.stringify([pageIndex, applied, reload]), [pageIndex, applied, reload]);

  if (!connected) {
    return (
      <EmptyState icon={<PlugZap className="size-6" />} title="Disconnected" action={<ReconnectButton sessionKey={key} />}>
        This tab&apos;s connection was closed. Reconnect to keep browsing {collection}.
      </EmptyState>
    );
  }

  const doc = selected !== null && page ? (page.docs[selected] ?? null) : null;
  const title = selected !== null && page ? docTitle(page, pageIndex, selected) : '';
  const filtered = applied.filter !== '';

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="collection-tab">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        <SegmentedControl
          label="View"
          value={view}
          options={[
            { value: 'data', label: 'Documents' },
            { value: 'structure', label: 'Indexes' },
          ]}
          onChange={(v) => updateTab(tab.id, { view: v })}
        />
        <IconButton
          size="sm"
          label={favorite ? 'Remove from Favourites' : 'Add to Favourites'}
          onClick={() => void toggleFavorite(key, schema, collection)}
        >
          <Star className={cx('size-3.5', favorite && 'fill-amber-400 text-amber-400')} />
        </IconButton>
        <span className="flex-1" />
        {view === 'data' && (
          <>
            <IconButton size="sm" label="Refresh (⌘R)" onClick={refresh}>
              <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
            </IconButton>
            <IconButton
              size="sm"
              active={panelOpen}
              label={panelOpen ? 'Hide Document Panel (⌥⌘I)' : 'Show Document Panel (⌥⌘I)'}
              onClick={() => setPanelOpen((o) => !o)}
            >
              <PanelRight className="size-3.5" />
            </IconButton>
            <PushButton
              size="xs"
              icon={<Download className="size-3.5" />}
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                setExportAt({ x: r.right - 220, y: r.bottom + 4 });
              }}
            >
              Export…
            </PushButton>
          </>
        )}
      </div>

      {view === 'structure' ? (
        <CollectionIndexesView sessionKey={key} database={database} collection={collection} refreshSignal={reload} />
      ) : (
        <>
          <div className="shrink-0 border-b border-line-soft px-3 py-2">
            <div className="flex items-center gap-3">
              <QueryField
                label="Filter"
                wide
                value={draft.filter}
                placeholder="{ plan: 'pro' }"
                applied={applied.filter !== ''}
                handleRef={filterRef}
                onChange={(t) => setDraft((d) => ({ ...d, filter: t }))}
                onRun={apply}
              />
              <QueryField
                label="Sort"
                value={draft.sort}
                placeholder="{ _id: -1 }"
                applied={applied.sort !== ''}
                onChange={(t) => setDraft((d) => ({ ...d, sort: t }))}
                onRun={apply}
              />
              <QueryField
                label="Project"
                value={draft.projection}
                placeholder="{ name: 1 }"
                applied={applied.projection !== ''}
                onChange={(t) => setDraft((d) => ({ ...d, projection: t }))}
                onRun={apply}
              />
              {(anyText(draft) || anyText(applied)) && (
                <IconButton size="sm" label="Clear Filter" onClick={clear}>
                  <X className="size-3.5" />
                </IconButton>
              )}
              <PushButton size="xs" variant="primary" kbd="⌘↩" onClick={apply}>
                Find
              </PushButton>
            </div>
            {error && (
              <div
                role="alert"
                className="mt-2 rounded-md bg-rose-500/10 px-2.5 py-1.5 font-mono text-xs whitespace-pre-wrap text-rose-400 select-text ring-1 ring-rose-500/25 ring-inset light:text-rose-700"
              >
                {error}
              </div>
            )}
          </div>

          <div ref={areaRef} className="relative flex min-h-0 flex-1">
            {!page && !error ? (
              <div className="flex flex-1 items-center justify-center">
                <LoadingSpinner />
              </div>
            ) : (
              <>
                <div className="relative flex min-w-0 flex-1 flex-col">
                  {loading && page && <div className="absolute top-0 right-0 left-0 z-10 h-0.5 animate-pulse bg-accent" />}
                  <DataGrid
                    columns={page?.columns ?? []}
                    rows={page?.rows ?? []}
                    rowOffset={pageIndex * PAGE_SIZE}
                    selectionResetKey={gridKey}
                    onActiveRowChange={(r) => {
                      if (r !== null) setSelected(r);
                    }}
                    empty={filtered ? 'No documents match this filter' : 'This collection is empty'}
                  />
                </div>
                {panelOpen && (
                  <>
                    <div
                      role="separator"
                      aria-orientation="vertical"
                      onMouseDown={startResize}
                      className="w-px shrink-0 cursor-col-resize bg-line hover:bg-accent/60"
                    />
                    <div className="shrink-0" style={{ width }}>
                      <DocumentPanel doc={doc} title={title} onClose={() => setPanelOpen(false)} />
                    </div>
                  </>
                )}
              </>
            )}
          </div>

          <div className="flex h-9 shrink-0 items-center gap-2 border-t border-line-soft bg-[var(--surface-footer)] px-3 text-xs text-fg-muted">
            {page && (
              <span className="tabular-nums" data-testid="doc-range">
                {rangeText(page, pageIndex)}
              </span>
            )}
            <span className="flex-1" />
            <span className="tabular-nums">{PAGE_SIZE} / page</span>
            <IconButton size="sm" label="Previous Page" disabled={pageIndex === 0} onClick={() => setPageIndex((i) => i - 1)}>
              <ChevronLeft className="size-4" />
            </IconButton>
            <span className="min-w-[52px] text-center tabular-nums" data-testid="page-number">
              Page {pageIndex + 1}
            </span>
            <IconButton size="sm" label="Next Page" disabled={!page?.hasMore} onClick={() => setPageIndex((i) => i + 1)}>
              <ChevronRight className="size-4" />
            </IconButton>
          </div>
        </>
      )}

      {exportAt && (
        <PopupMenu
          x={exportAt.x}
          y={exportAt.y}
          onClose={() => setExportAt(null)}
          items={exportLabels(filtered).map((e) => ({ label: e.label, onSelect: () => void runExport(e.format) }))}
        />
      )}
    </div>
  );
}
