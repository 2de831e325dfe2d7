// A MongoDB collection, page by page: filter, sort and projection in shell notation, the
// documents in a grid and one of them in the side panel, staged edits committed through the
// reviewed-write path, export, and the index list.
import { PlugZap } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { CodeEditorHandle } from '@/editor/CodeEditor';
import { useTabActivity } from '@/lib/tabActivity';
import { DisconnectedState } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { useWritePreview } from '@/writes/useWritePreview';
import { CollectionDocuments } from './CollectionDocuments';
import { CollectionFooter } from './CollectionFooter';
import { CollectionIndexesView } from './CollectionIndexesView';
import { CollectionQueryBar } from './CollectionQueryBar';
import { CollectionToolbar } from './CollectionToolbar';
import { fixSelection } from './collectionModel';
import { commitDocs } from './commitDocs';
import { addDoc } from './docEdits';
import { useCollectionQuery } from './useCollectionQuery';
import { useStagedDocs } from './useStagedDocs';

export function CollectionTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const database = tab.database ?? '';
  const collection = tab.table ?? '';
  const view = tab.view === 'structure' ? 'structure' : 'data';
  const connected = useAppStore((s) => !!s.sessions[key]);
  const { reviewDocs, modal: reviewModal } = useWritePreview();

  const docs = useStagedDocs();
  const { staged, pending, pendingRef, guard, discard } = docs;
  const query = useCollectionQuery({ key, database, collection, loads: connected && view === 'data', guard, hasEdits: () => pendingRef.current > 0 });
  const { page, pageIndex, apply, refresh, reloadNow } = query;
  const [selected, setSelected] = useState<number | null>(null);
  const [panelOpen, setPanelOpen] = useState(true);
  const [width, setWidth] = useState(380);
  const [committing, setCommitting] = useState(false);
  const filterRef = useRef<CodeEditorHandle | null>(null);
  useTabActivity(tab.id, query.loading, pending);

  const loaded = page?.rows.length ?? 0;
  const inserts = staged.inserted.length;
  useEffect(() => {
    setSelected((s) => fixSelection(s, loaded, inserts));
  }, [loaded, inserts, page]);

  const committingRef = useRef(false);
  const commit = useCallback(async () => {
    if (!page || pendingRef.current === 0 || committingRef.current) return;
    committingRef.current = true;
    setCommitting(true);
    try {
      const done = await commitDocs({ key, database, collection, page, staged, reviewDocs });
      if (done) {
        discard();
        reloadNow();
      }
    } finally {
      committingRef.current = false;
      setCommitting(false);
    }
  }, [page, pendingRef, key, database, collection, staged, reviewDocs, discard, reloadNow]);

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
  }, [tab.id, pendingRef]);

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

  const showView = async (v: 'data' | 'structure') => {
    if (v === 'structure' && !(await guard())) return;
    useAppStore.getState().updateTab(tab.id, { view: v });
  };
  const insertDocument = () => {
    docs.setStaged((s) => addDoc(s));
    setSelected(loaded + inserts);
    setPanelOpen(true);
    docs.setEditing(true);
  };

  if (!connected) {
    return (
      <DisconnectedState icon={<PlugZap className="size-6" />} sessionKey={key}>
        This tab&apos;s connection was closed. Reconnect to keep browsing {collection}.
      </DisconnectedState>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="collection-tab">
      <CollectionToolbar
        sessionKey={key}
        database={database}
        schema={tab.schema ?? ''}
        collection={collection}
        view={view}
        applied={query.applied}
        loading={query.loading}
        panelOpen={panelOpen}
        onView={(v) => void showView(v)}
        onInsert={insertDocument}
        onRefresh={() => void refresh()}
        onTogglePanel={() => setPanelOpen((o) => !o)}
      />
      {view === 'structure' ? (
        <CollectionIndexesView sessionKey={key} database={database} collection={collection} refreshSignal={query.reload} />
      ) : (
        <>
          <CollectionQueryBar
            draft={query.draft}
            applied={query.applied}
            error={query.error}
            filterRef={filterRef}
            onDraft={(field, text) => query.setDraft((d) => ({ ...d, [field]: text }))}
            onApply={() => void apply()}
            onClear={() => void query.clear()}
          />
          <CollectionDocuments
            query={query}
            docs={docs}
            selected={selected}
            onSelect={setSelected}
            panelOpen={panelOpen}
            onPanelOpen={setPanelOpen}
            width={width}
            onWidth={setWidth}
          />
          <CollectionFooter
            page={page}
            pageIndex={pageIndex}
            pending={pending}
            committing={committing}
            onDiscard={discard}
            onCommit={() => void commit()}
            onPage={(d) => void query.turnPage(d)}
          />
        </>
      )}
      {reviewModal}
    </div>
  );
}
