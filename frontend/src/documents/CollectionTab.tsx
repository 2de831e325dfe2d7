// A MongoDB collection, page by page: filter, sort and projection in shell notation, the
// documents in a grid and one of them in the side panel, staged edits committed through the
// reviewed-write path, export, and the index list.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { keyLabel } from '@/lib/keys';
import { Download, PanelRight, PlugZap, Plus, RefreshCw, Star } from 'lucide-react';
import * as ClientService from '@/api/gen/ClientService';
import type { DocPage } from '@/api/gen/types';
import type { CodeEditorHandle } from '@/editor/CodeEditor';
import { DataGrid } from '@/grid/DataGrid';
import { errorMessage } from '@/lib/errors';
import { loadInto } from '@/lib/loadInto';
import { useTabActivity } from '@/lib/tabActivity';
import { DisconnectedState } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { SegmentedControl } from '@/ui/inputs';
import { PopupMenu } from '@/ui/PopupMenu';
import { cx } from '@/ui/cx';
import { confirmDiscard } from '@/writes/confirmDiscard';
import { useWritePreview } from '@/writes/useWritePreview';
import { CollectionFooter } from './CollectionFooter';
import { CollectionIndexesView } from './CollectionIndexesView';
import { CollectionQueryBar } from './CollectionQueryBar';
import { anyText, EMPTY_QUERY, exportLabels, fixSelection, missingField, PAGE_SIZE, panelWidth, trimQuery, type QueryTexts } from './collectionModel';
import { commitDocs } from './commitDocs';
import {
  addDoc,
  canEditCell,
  editCell,
  editDoc,
  gridRows,
  isCellEdited,
  NO_EDITS,
  panelView,
  pendingCount,
  resetDoc,
  rowStatus,
  toggleDocDelete,
  type DocStaged,
} from './docEdits';
import { DocumentPanel } from './DocumentPanel';
import { useReloadOnTableWrites } from '@/writes/useTableWrites';

export function CollectionTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const database = tab.database ?? '';
  const schema = tab.schema ?? '';
  const collection = tab.table ?? '';
  const view = tab.view === 'structure' ? 'structure' : 'data';
  const connected = useAppStore((s) => !!s.sessions[key]);
  const favorite = useAppStore((s) => !!s.sessions[key]?.favorites.includes(`${schema}.${collection}`));
  const { reviewDocs, modal: reviewModal } = useWritePreview();

  const [page, setPage] = useState<DocPage | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pageIndex, setPageIndex] = useState(0);
  const [draft, setDraft] = useState<QueryTexts>(EMPTY_QUERY);
  const [applied, setApplied] = useState<QueryTexts>(EMPTY_QUERY);
  const [reload, setReload] = useState(0);
  const [staged, setStaged] = useState<DocStaged>(NO_EDITS);
  const [selected, setSelected] = useState<number | null>(null);
  const [panelOpen, setPanelOpen] = useState(true);
  const [editing, setEditing] = useState(false);
  const [width, setWidth] = useState(380);
  const [committing, setCommitting] = useState(false);
  const [exportAt, setExportAt] = useState<{ x: number; y: number } | null>(null);
  const filterRef = useRef<CodeEditorHandle | null>(null);
  const areaRef = useRef<HTMLDivElement>(null);

  const pending = pendingCount(staged);
  useTabActivity(tab.id, loading, pending);

  useEffect(() => {
    if (!connected || view !== 'data') return;
    const call = ClientService.GetDocuments(key, database, {
      collection,
      filter: applied.filter,
      sort: applied.sort,
      projection: applied.projection,
      skip: pageIndex * PAGE_SIZE,
      limit: PAGE_SIZE,
    });
    return loadInto(call, setLoading, setError, setPage);
  }, [connected, key, database, collection, view, pageIndex, applied, reload]);

  const loaded = page?.rows.length ?? 0;
  const inserts = staged.inserted.length;
  useEffect(() => {
    setSelected((s) => fixSelection(s, loaded, inserts));
  }, [loaded, inserts, page]);

  // Anything that loads other rows asks before dropping staged edits.
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const guard = useCallback(async (): Promise<boolean> => {
    if (pendingRef.current === 0) return true;
    const ok = await confirmDiscard(pendingRef.current);
    if (ok) {
      setStaged(NO_EDITS);
      setEditing(false);
    }
    return ok;
  }, []);

  const draftRef = useRef(draft);
  draftRef.current = draft;
  const apply = useCallback(async () => {
    if (!(await guard())) return;
    setPageIndex(0);
    setApplied(trimQuery(draftRef.current));
    setReload((n) => n + 1);
  }, [guard]);
  const refresh = useCallback(async () => {
    if (await guard()) setReload((n) => n + 1);
  }, [guard]);
  useReloadOnTableWrites(key, collection, () => pendingRef.current > 0, () => setReload((n) => n + 1));
  const clear = async () => {
    setDraft(EMPTY_QUERY);
    if (!anyText(applied) || !(await guard())) return;
    setApplied(EMPTY_QUERY);
    setPageIndex(0);
    setReload((n) => n + 1);
  };
  const turnPage = async (delta: number) => {
    if (await guard()) setPageIndex((i) => Math.max(0, i + delta));
  };
  const showView = async (v: 'data' | 'structure') => {
    if (v === 'structure' && !(await guard())) return;
    useAppStore.getState().updateTab(tab.id, { view: v });
  };
  const discard = () => {
    setStaged(NO_EDITS);
    setEditing(false);
  };

  const committingRef = useRef(false);
  const commit = useCallback(async () => {
    if (!page || pendingRef.current === 0 || committingRef.current) return;
    committingRef.current = true;
    setCommitting(true);
    try {
      const done = await commitDocs({ key, database, collection, page, staged, reviewDocs });
      if (done) {
        setStaged(NO_EDITS);
        setEditing(false);
        setReload((n) => n + 1);
      }
    } finally {
      committingRef.current = false;
      setCommitting(false);
    }
  }, [page, key, database, collection, staged, reviewDocs]);

  const commands = useRef({ commit, apply, refresh });
  commands.current = { commit, apply, refresh };
  useEffect(() => {
    const store = useAppStore.getState();
    store.registerCommands(tab.id, {
      commit: () => void commands.current.commit(),
      run: () => void commands.current.apply(),
      refresh: () => void commands.current.refresh(),
      pendingChanges: () => pendingRef.current,
    });
    return () => useAppStore.getState().unregisterCommands(tab.id);
  }, [tab.id]);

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
    const { toast } = useAppStore.getState();
    try {
      const path = await ClientService.ExportDocuments(key, database, { collection, ...applied, skip: 0, limit: 0 }, format);
      if (path) toast('success', `Exported ${collection}`, path);
    } catch (err) {
      toast('error', 'Export failed', errorMessage(err));
    }
  };

  const insertDocument = () => {
    setStaged((s) => addDoc(s));
    setSelected(loaded + inserts);
    setPanelOpen(true);
    setEditing(true);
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
  const rows = useMemo(() => (page ? gridRows(page, staged) : []), [page, staged]);
  const missing = useMemo(() => missingField(page), [page]);

  if (!connected) {
    return (
      <DisconnectedState icon={<PlugZap className="size-6" />} sessionKey={key}>
        This tab&apos;s connection was closed. Reconnect to keep browsing {collection}.
      </DisconnectedState>
    );
  }

  const shown = panelView(page, staged, pageIndex, selected);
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
          onClick={() => void useAppStore.getState().toggleFavorite(key, schema, collection)}
        >
          <Star className={cx('size-3.5', favorite && 'fill-amber-400 text-amber-400')} />
        </IconButton>
        <span className="flex-1" />
        {view === 'data' && (
          <>
            <PushButton size="xs" icon={<Plus className="size-3.5" />} onClick={insertDocument}>
              Insert document
            </PushButton>
            <IconButton size="sm" label={`Refresh (${keyLabel('⌘R')})`} onClick={() => void refresh()}>
              <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
            </IconButton>
            <IconButton
              size="sm"
              active={panelOpen}
              label={`${panelOpen ? 'Hide' : 'Show'} Document Panel (${keyLabel('⌥⌘I')})`}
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
          <CollectionQueryBar
            draft={draft}
            applied={applied}
            error={error}
            filterRef={filterRef}
            onDraft={(field, text) => setDraft((d) => ({ ...d, [field]: text }))}
            onApply={() => void apply()}
            onClear={() => void clear()}
          />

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
                    rows={rows}
                    rowOffset={pageIndex * PAGE_SIZE}
                    editable
                    selectionResetKey={gridKey}
                    rowStatus={(r) => rowStatus(staged, loaded, r)}
                    isCellEdited={(r, c) => isCellEdited(staged, r, c)}
                    canEditCell={(r, c) => !!page && canEditCell(page, staged, r, c)}
                    onEditCell={(r, c, v) => page && setStaged((s) => editCell(s, page, r, c, v))}
                    onToggleDelete={(targets) => setStaged((s) => toggleDocDelete(s, loaded, targets))}
                    onActiveRowChange={(r) => {
                      setSelected((s) => (r === null ? (s !== null && s >= loaded ? s : null) : r));
                      if (r !== null) setEditing(false);
                    }}
                    empty={filtered ? 'No documents match this filter' : 'This collection is empty'}
                    placeholder={missing}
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
                        doc={shown.doc}
                        title={shown.title}
                        status={shown.status}
                        editable
                        editing={editing}
                        onEditingChange={setEditing}
                        onChange={(text) => selected !== null && setStaged((s) => editDoc(s, page, selected, text))}
                        onReset={() => {
                          if (selected !== null) setStaged((s) => resetDoc(s, loaded, selected));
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

          <CollectionFooter
            page={page}
            pageIndex={pageIndex}
            pending={pending}
            committing={committing}
            onDiscard={discard}
            onCommit={() => void commit()}
            onPage={(d) => void turnPage(d)}
          />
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
      {reviewModal}
    </div>
  );
}
