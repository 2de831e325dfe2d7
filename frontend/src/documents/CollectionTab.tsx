// A MongoDB collection, page by page: filter, sort and projection in shell notation, the
// documents in a grid and one of them in the side panel, export, and the index list.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight, Download, PanelRight, Plus, PlugZap, RefreshCw, Star, X } from 'lucide-react';
import * as ClientService from '@/api/gen/ClientService';
import type { DocPage } from '@/api/gen/types';
import { CodeEditor, type CodeEditorHandle } from '@/editor/CodeEditor';
import { errorMessage, isCancelled, needsPreview } from '@/lib/errors';
import { formatCount } from '@/lib/format';
import { useTabActivity } from '@/lib/tabActivity';
import { ReconnectButton } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { confirmDiscard } from '@/writes/confirmDiscard';
import { useWritePreview } from '@/writes/useWritePreview';
import { DataGrid } from '@/grid/DataGrid';
import { EmptyState } from '@/ui/EmptyState';
import { IconButton, KeyHint, LoadingSpinner, PushButton } from '@/ui/buttons';
import { SegmentedControl } from '@/ui/inputs';
import { PopupMenu } from '@/ui/PopupMenu';
import { cx } from '@/ui/cx';
import { CollectionIndexesView } from './CollectionIndexesView';
import { DocumentPanel, type DocStatus } from './DocumentPanel';
import {
  buildChanges,
  canEditCell,
  cellAt,
  editCell,
  editDoc,
  insertRowText,
  NEW_DOCUMENT,
  NO_EDITS,
  pendingCount,
  previewCellEdits,
  resetRow,
  rowStatus,
  toggleDelete,
  type DocEdits,
} from './docEdits';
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
  const [edits, setEdits] = useState<DocEdits>(NO_EDITS);
  const [editing, setEditing] = useState(false);
  const [committing, setCommitting] = useState(false);
  const { reviewDocs, modal: reviewModal } = useWritePreview();
  const filterRef = useRef<CodeEditorHandle | null>(null);
  const areaRef = useRef<HTMLDivElement>(null);

  const pending = pendingCount(edits);
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  useTabActivity(tab.id, loading, pending);

  // Asks before an action that would load other rows and lose the staged edits.
  const askDiscard = useCallback(async () => {
    if (pendingRef.current === 0) return true;
    const ok = await confirmDiscard(pendingRef.current);
    if (ok) {
      setEdits(NO_EDITS);
      setEditing(false);
    }
    return ok;
  }, []);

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
        setEdits(NO_EDITS);
        setEditing(false);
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
  const total = rows + edits.inserts.length;
  useEffect(() => {
    setSelected((s) => {
      if (total === 0) return null;
      if (s !== null && s >= total) return rows > 0 ? 0 : total - 1;
      return fixSelection(s, total);
    });
  }, [rows, total, page]);

  const apply = useCallback(async () => {
    if (!(await askDiscard())) return;
    setPageIndex(0);
    setApplied(trimQuery(draft));
    setReload((n) => n + 1);
  }, [draft, askDiscard]);
  const refresh = useCallback(async () => {
    if (await askDiscard()) setReload((n) => n + 1);
  }, [askDiscard]);
  const clear = async () => {
    setDraft(EMPTY_QUERY);
    if (anyText(applied) && (await askDiscard())) {
      setApplied(EMPTY_QUERY);
      setPageIndex(0);
      setReload((n) => n + 1);
    }
  };
  const goTo = async (index: number) => {
    if (await askDiscard()) setPageIndex(index);
  };
  const showView = async (v: 'data' | 'structure') => {
    if (v === 'structure' && !(await askDiscard())) return;
    updateTab(tab.id, { view: v });
  };
  const insert = () => {
    const at = rows + edits.inserts.length;
    setEdits((e) => ({ ...e, inserts: [...e.inserts, NEW_DOCUMENT] }));
    setSelected(at);
    setPanelOpen(true);
    setEditing(true);
  };

  const commit = useCallback(async () => {
    if (!page || pendingRef.current === 0 || committing) return;
    const changeSet = buildChanges(collection, page, edits);
    const reloadsList = changeSet.inserts.length + changeSet.deletes.length > 0;
    const store = useAppStore.getState();
    setCommitting(true);
    try {
      let affected = 0;
      try {
        const res = await ClientService.CommitDocChanges(key, database, changeSet);
        store.bumpChanges(key);
        // A result carrying an error is a failure, whatever the call itself returned.
        const failed = (res.results ?? []).find((r) => r.error);
        if (failed) throw new Error(failed.error);
        affected = (res.results ?? []).reduce((a, r) => a + r.rowsAffected, 0);
      } catch (err) {
        if (!needsPreview(err)) throw err;
        const applied = await reviewDocs(key, database, { script: '', changeSet });
        if (!applied) return;
        affected = (applied.statements ?? []).reduce((a, st) => a + st.rowsAffected, 0);
      }
      store.toast('success', 'Saved', `${formatCount(affected)} document${affected === 1 ? '' : 's'} affected`);
      setEdits(NO_EDITS);
      setEditing(false);
      setReload((n) => n + 1);
      if (reloadsList) void store.loadTables(key);
    } catch (err) {
      store.toast('error', 'Save failed — nothing was changed', errorMessage(err));
    } finally {
      setCommitting(false);
    }
  }, [page, committing, collection, edits, key, database, reviewDocs]);

  useEffect(() => {
    registerCommands(tab.id, {
      commit: () => void commit(),
      run: () => void apply(),
      refresh: () => void refresh(),
      pendingChanges: () => pendingRef.current,
    });
    return () => unregisterCommands(tab.id);
  }, [tab.id, apply, refresh, commit, registerCommands, unregisterCommands]);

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
  const gridRows = useMemo(() => {
    if (!page) return [];
    const loaded = page.rows.map((r, i) => (edits.cells.has(i) ? r.map((_, c) => cellAt(page, edits, i, c)) : r));
    if (page.columns.length === 0) return loaded;
    const added = edits.inserts.map((text) => page.columns.map((_, c) => (c === 0 ? insertRowText(text) : null)));
    return [...loaded, ...added];
  }, [page, edits]);

  if (!connected) {
    return (
      <EmptyState icon={<PlugZap className="size-6" />} title="Disconnected" action={<ReconnectButton sessionKey={key} />}>
        This tab&apos;s connection was closed. Reconnect to keep browsing {collection}.
      </EmptyState>
    );
  }

  let doc: string | null = null;
  let title = '';
  let status: DocStatus = null;
  if (selected !== null && page) {
    if (selected >= rows) {
      doc = edits.inserts[selected - rows] ?? null;
      title = `New document #${selected - rows + 1}`;
      status = 'inserted';
    } else {
      doc = edits.docs.get(selected) ?? previewCellEdits(page.docs[selected] ?? '', page, edits.cells.get(selected));
      title = docTitle(page, pageIndex, selected);
      status = edits.deleted.has(selected) ? 'deleted' : edits.docs.has(selected) || edits.cells.has(selected) ? 'edited' : null;
    }
  }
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
          onChange={(v) => void showView(v)}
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
            <PushButton size="xs" icon={<Plus className="size-3.5" />} onClick={insert} disabled={!page}>
              Insert document
            </PushButton>
            <IconButton size="sm" label="Refresh (⌘R)" onClick={() => void refresh()}>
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
                onRun={() => void apply()}
              />
              <QueryField
                label="Sort"
                value={draft.sort}
                placeholder="{ _id: -1 }"
                applied={applied.sort !== ''}
                onChange={(t) => setDraft((d) => ({ ...d, sort: t }))}
                onRun={() => void apply()}
              />
              <QueryField
                label="Project"
                value={draft.projection}
                placeholder="{ name: 1 }"
                applied={applied.projection !== ''}
                onChange={(t) => setDraft((d) => ({ ...d, projection: t }))}
                onRun={() => void apply()}
              />
              {(anyText(draft) || anyText(applied)) && (
                <IconButton size="sm" label="Clear Filter" onClick={() => void clear()}>
                  <X className="size-3.5" />
                </IconButton>
              )}
              <PushButton size="xs" variant="primary" kbd="⌘↩" onClick={() => void apply()}>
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
                    rows={gridRows}
                    rowOffset={pageIndex * PAGE_SIZE}
                    editable
                    selectionResetKey={gridKey}
                    rowStatus={(r) => (page ? rowStatus(page, edits, r) : undefined)}
                    isCellEdited={(r, c) => !!edits.cells.get(r)?.has(c) || edits.docs.has(r)}
                    canEditCell={(r, c) => !!page && canEditCell(page, edits, r, c)}
                    onEditCell={(r, c, v) => page && setEdits((e) => editCell(page, e, r, c, v))}
                    onToggleDelete={(rs) => page && setEdits((e) => toggleDelete(page, e, rs))}
                    onActiveRowChange={(r) => {
                      if (r !== null) {
                        setSelected(r);
                        setEditing(false);
                      }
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
                      <DocumentPanel
                        doc={doc}
                        title={title}
                        status={status}
                        editable
                        editing={editing}
                        onEditingChange={setEditing}
                        onChange={(text) => page && selected !== null && setEdits((e) => editDoc(page, e, selected, text))}
                        onReset={() => {
                          if (page && selected !== null) setEdits((e) => resetRow(page, e, selected));
                          setEditing(false);
                        }}
                        onClose={() => setPanelOpen(false)}
                      />
                    </div>
                  </>
                )}
              </>
            )}
          </div>

          <div
            className={cx(
              'flex h-9 shrink-0 items-center gap-2 border-t border-line-soft px-3 text-xs text-fg-muted',
              pending > 0 ? 'bg-amber-500/10' : 'bg-[var(--surface-footer)]',
            )}
          >
            {pending > 0 ? (
              <div className="flex items-center gap-2 text-amber-500 light:text-amber-700" role="status">
                <span className="size-1.5 rounded-full bg-pending" />
                <span className="font-semibold tabular-nums">
                  {pending} pending change{pending === 1 ? '' : 's'}
                </span>
                <span className="text-fg-faint">—</span>
                <button type="button" className="hover:underline" onClick={() => setEdits(NO_EDITS)}>
                  Discard
                </button>
                <span className="text-fg-faint">|</span>
                <PushButton size="xs" variant="primary" kbd="⌘S" loading={committing} onClick={() => void commit()}>
                  Commit
                </PushButton>
              </div>
            ) : (
              page && (
                <>
                  <span className="tabular-nums" data-testid="doc-range">
                    {rangeText(page, pageIndex)}
                  </span>
                  {rows > 0 && (
                    <span className="ml-2 hidden items-center gap-1 text-fg-faint lg:flex">
                      <KeyHint>↩</KeyHint> edit <KeyHint>⌫</KeyHint> delete
                    </span>
                  )}
                </>
              )
            )}
            <span className="flex-1" />
            <span className="tabular-nums">{PAGE_SIZE} / page</span>
            <IconButton size="sm" label="Previous Page" disabled={pageIndex === 0} onClick={() => void goTo(pageIndex - 1)}>
              <ChevronLeft className="size-4" />
            </IconButton>
            <span className="min-w-[52px] text-center tabular-nums" data-testid="page-number">
              Page {pageIndex + 1}
            </span>
            <IconButton size="sm" label="Next Page" disabled={!page?.hasMore} onClick={() => void goTo(pageIndex + 1)}>
              <ChevronRight className="size-4" />
            </IconButton>
          </div>
        </>
      )}

      {reviewModal}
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
