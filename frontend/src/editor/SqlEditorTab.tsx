import type { EditorView } from '@codemirror/view';
import { Bookmark, BookmarkPlus, ChevronDown, FileUp, MoreHorizontal, Play, Square, WandSparkles, Zap } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { Completion, ExecuteResponse, QueryResult, SavedQuery } from '@/api/gen/types';
import { errorMessage, isCancelled, needsPreview } from '@/lib/errors';
import { formatDuration } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import { explainStatement, formatSql, isReadOnlyQuery, statementAtCursor } from '@/lib/sqlTextTools';
import { useTabActivity } from '@/lib/tabActivity';
import { WhileConnected } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { useWorkspaceLabel } from '@/store/workspaceLabel';
import { PushButton } from '@/ui/buttons';
import { Dropdown } from '@/ui/inputs';
import { PopupMenu, type PopupMenuEntry } from '@/ui/PopupMenu';
import { ProtectionIcon } from '@/ui/ProtectionIcon';
import { fullTableWriteConfirm } from '@/writes/fullTableWriteConfirm';
import { ProtectionBadge } from '@/writes/ProtectionBadge';
import { useWritePreview } from '@/writes/useWritePreview';
import { CodeEditor, type CodeEditorHandle } from './CodeEditor';
import { EditorSplitPane } from './EditorSplitPane';
import { EditorResults, type EditorRun } from './EditorResults';
import { appendToEditor, useEditorCommands, useEditorSplit, useFocusWhenActive, useEditorRun, useTabText } from './editorTabHooks';
import { markError } from './errorMark';
import { changedSchema, editorPlaceholder, errorOffset, shownResultIndex, statementStarts } from './resultFacts';
import { bindParams, scanParams } from './queryParams';
import { useQueryParamsPrompt } from './QueryParamsPrompt';
import { initialSaveState, SavedQueriesStrip, SaveQueryDialog, type SaveDialogState, type SaveScope } from './SavedQueries';

const NARROW = 620;
const SPLIT_MIN = 0.12;
const SPLIT_MAX = 0.85;
const NOT_MEASURED = 'Not measured: ANALYZE would run this write.';

export function SqlEditorTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  return (
    <WhileConnected sessionKey={tab.sessionKey ?? ''} closed="Reconnect to run queries in this tab.">
      <ConnectedEditor tab={tab} active={active} />
    </WhileConnected>
  );
}

// Marks where the first failed statement's error lies, when the server gave its position and
// the editor still holds the text that ran; its line and column.
function markFailure(view: EditorView | undefined, doc: string, start: number, sql: string, results: QueryResult[]) {
  const failed = results.findIndex((r) => !!r.error);
  if (!view || failed < 0 || view.state.doc.toString() !== doc) return null;
  const offset = errorOffset(results[failed].error);
  const at = statementStarts(sql, results)[failed];
  if (offset === null || at < 0) return null;
  const pos = Math.min(start + at + offset, view.state.doc.length);
  markError(view, pos);
  const line = view.state.doc.lineAt(pos);
  return { line: line.number, column: pos - line.from + 1 };
}

function ConnectedEditor({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const sessionKey = tab.sessionKey ?? '';
  const sess = useAppStore((s) => s.sessions[sessionKey])!;
  const dialect = sess.info.kind;
  const database = tab.database ?? sess.database;
  const label = useWorkspaceLabel(sessionKey);
  const protection = label?.protection ?? 'open';
  const store = useAppStore.getState;

  const editor = useRef<CodeEditorHandle | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const { running, elapsed, busy, begin, idle, track, cancel } = useEditorRun();
  const [run, setRun] = useState<EditorRun | null>(null);
  const [shown, setShown] = useState(0);
  const [version, setVersion] = useState(0);
  const [edited, setEdited] = useState(false);
  const [inspector, setInspector] = useState(false);
  const { split, setSplit, onDrag: onDragSplit } = useEditorSplit(host, 0.46, SPLIT_MIN, SPLIT_MAX);
  const [narrow, setNarrow] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; items: PopupMenuEntry[] } | null>(null);
  const [savedOpen, setSavedOpen] = useState(false);
  const [saveDialog, setSaveDialog] = useState<SaveDialogState | null>(null);
  const [loadedId, setLoadedId] = useState<string | null>(null);
  const [otherCompletion, setOtherCompletion] = useState<Completion | null>(null);

  const params = useQueryParamsPrompt();
  const writes = useWritePreview();
  const lastDocument = useRef<string | null>(null);
  // The editor's text as last reported, so it can be saved after the view is gone.
  const text = useTabText(tab.id, tab.sql ?? '');
  const paramsOpen = useRef(false);
  paramsOpen.current = params.open;

  useTabActivity(tab.id, running);

  // Completion of another database than the session's current one is fetched per tab.
  const ownCompletion = database === sess.database;
  useEffect(() => {
    if (ownCompletion) return;
    setOtherCompletion(null);
    const call = ClientService.GetCompletion(sessionKey, database);
    call.then(setOtherCompletion, () => {});
    return () => call.cancel();
  }, [ownCompletion, sessionKey, database]);
  const completion = ownCompletion ? (sess.completion ?? null) : otherCompletion;

  useEffect(() => {
    const el = host.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setNarrow(el.clientWidth < NARROW));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useFocusWhenActive(active, editor);

  const execute = useCallback(
    // start: where the text begins in the editor, so that an error's position can be marked.
    async (text: string, note: string | null = null, start: number | null = null) => {
      if (!text.trim() || busy.current || paramsOpen.current) return;
      const doc = editor.current?.view.state.doc.toString() ?? text;
      if (editor.current) markError(editor.current.view, null);
      let sql = text;
      const names = scanParams(text, dialect);
      if (names.length) {
        const values = await params.ask(names, sessionKey);
        if (!values) return;
        sql = bindParams(text, values, dialect);
      }
      const runDb = database;
      begin();
      const call = (confirmed: boolean) => track(ClientService.ExecuteEditorQuery(sessionKey, runDb, sql, confirmed));
      const finish = (response: ExecuteResponse) => {
        if (response.entryId) store().bumpChanges(sessionKey);
        setShown(shownResultIndex(response.results ?? []));
        setVersion((v) => v + 1);
        setEdited((editor.current?.view.state.doc.toString() ?? doc) !== doc);
        lastDocument.current = doc;
        const errorAt = start !== null && sql === text ? markFailure(editor.current?.view, doc, start, sql, response.results ?? []) : null;
        setRun({ response, error: null, cancelled: false, document: doc, database: runDb, note, errorAt });
        if (changedSchema(response.results ?? [])) void store().loadTables(sessionKey);
      };
      try {
        let response = await call(false);
        if (response.fullTable && response.fullTable.length > 0) {
          idle();
          const ok = await store().confirm(fullTableWriteConfirm(response.fullTable, sess.tables, { env: sess.info.env, dialect }));
          if (!ok) return;
          begin();
          response = await call(true);
        }
        finish(response);
      } catch (err) {
        if (needsPreview(err)) {
          idle();
          try {
            const applied = await writes.review(sessionKey, runDb, { sql, changeSet: null });
            if (applied) finish({ results: applied.results ?? [], durationMs: applied.durationMs, entryId: applied.entryId, fullTable: [] });
          } catch (reviewErr) {
            lastDocument.current = doc;
            setEdited((editor.current?.view.state.doc.toString() ?? doc) !== doc);
            setRun({ response: null, error: errorMessage(reviewErr), cancelled: false, document: doc, database: runDb, note });
          }
          return;
        }
        const cancelled = isCancelled(err);
        lastDocument.current = doc;
        // The run's text is the last run's now, also when it was cancelled.
        setEdited((editor.current?.view.state.doc.toString() ?? doc) !== doc);
        setVersion((v) => v + 1);
        setRun({ response: null, error: cancelled ? 'Query cancelled' : errorMessage(err), cancelled, document: doc, database: runDb, note });
      } finally {
        idle();
      }
    },
    [dialect, sessionKey, database, params, begin, idle, track, store, sess.tables, sess.info.env, writes],
  );

  const selectionOrStatement = useCallback(
    (view: EditorView, select: boolean): { text: string; from: number } => {
      const sel = view.state.selection.main;
      if (!sel.empty) return { text: view.state.sliceDoc(sel.from, sel.to), from: sel.from };
      const piece = statementAtCursor(view.state.doc.toString(), sel.head, dialect);
      if (!piece) return { text: '', from: 0 };
      if (select) {
        view.dispatch({ selection: { anchor: piece.from, head: piece.to } });
        requestAnimationFrame(() => view.dispatch({ selection: { anchor: sel.head } }));
      }
      return { text: piece.text, from: piece.from };
    },
    [dialect],
  );

  const runCurrent = useCallback(() => {
    const view = editor.current?.view;
    if (!view) return;
    const { text, from } = selectionOrStatement(view, true);
    void execute(text, null, from);
  }, [execute, selectionOrStatement]);
  const runAll = useCallback(() => {
    const view = editor.current?.view;
    if (view) void execute(view.state.doc.toString(), null, 0);
  }, [execute]);
  const explain = useCallback(
    (analyzeAsked: boolean) => {
      const view = editor.current?.view;
      if (!view) return;
      const { text } = selectionOrStatement(view, false);
      if (!text.trim()) return;
      const wantsAnalyze = analyzeAsked && dialect !== 'sqlite';
      const analyze = wantsAnalyze && isReadOnlyQuery(text, dialect);
      void execute(explainStatement(text, dialect, analyze), wantsAnalyze && !analyze ? NOT_MEASURED : null);
    },
    [dialect, execute, selectionOrStatement],
  );

  const replaceText = useCallback(
    (text: string) => {
      const view = editor.current?.view;
      if (!view) return;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
      store().updateTab(tab.id, { sql: text });
      view.focus();
    },
    [store, tab.id],
  );

  const format = useCallback(() => {
    const view = editor.current?.view;
    if (!view) return;
    const text = view.state.doc.toString();
    const next = formatSql(text, dialect);
    if (next !== text) replaceText(next);
    else view.focus();
  }, [dialect, replaceText]);

  const openFile = useCallback(async () => {
    try {
      const text = await ClientService.PickSQLFile();
      if (text) replaceText(text);
    } catch (err) {
      if (!isCancelled(err)) store().toast('error', 'Could not open SQL file', errorMessage(err));
    }
  }, [replaceText, store]);

  const openSave = useCallback(() => {
    const text = editor.current?.view.state.doc.toString() ?? '';
    if (!text.trim()) {
      store().toast('info', 'Nothing to save', 'Write a query in the editor first.');
      return;
    }
    const loaded = loadedId ? store().savedQueries.find((q) => q.id === loadedId) : undefined;
    if (!loaded) setLoadedId(null);
    setSaveDialog(initialSaveState(loaded, tab.title ?? ''));
  }, [loadedId, store, tab.title]);

  const save = async (name: string, scope: SaveScope, asNew: boolean) => {
    const sql = (editor.current?.view.state.doc.toString() ?? '').trim();
    if (!name || !sql) return;
    const update = !!saveDialog?.update && !asNew;
    try {
      const stored = await ClientService.SaveSavedQuery({
        id: update && loadedId ? loadedId : '',
        name,
        connKey: scope === 'conn' ? sessionKey : '',
        database: scope === 'conn' ? database : '',
        sql,
        createdAt: 0,
        updatedAt: 0,
      });
      await store().refreshSavedQueries();
      setLoadedId(stored.id);
      store().updateTab(tab.id, { title: name });
      setSaveDialog(null);
      store().toast('success', update ? 'Query updated' : 'Query saved', name);
    } catch (err) {
      store().toast('error', 'Could not save query', errorMessage(err));
    }
  };

  const loadSaved = (q: SavedQuery) => {
    replaceText(q.sql);
    setLoadedId(q.id);
    store().updateTab(tab.id, { sql: q.sql, title: q.name });
    setSavedOpen(false);
  };

  const insertSql = useCallback((add: string) => appendToEditor(editor.current, add), []);

  useEditorCommands(tab.id, { run: runCurrent, runAll, cancel, commit: openSave, insertSql });
  const formatRef = useRef(format);
  formatRef.current = format;

  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.shiftKey && e.altKey && !e.metaKey && !e.ctrlKey && e.code === 'KeyF') {
        e.preventDefault();
        formatRef.current();
      } else if (e.altKey && (e.metaKey || e.ctrlKey) && e.code === 'KeyI') {
        e.preventDefault();
        setInspector((v) => !v);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active]);

  const explainItems: PopupMenuEntry[] = [
    { label: 'Explain · Estimated plan', onSelect: () => explain(false) },
    { label: 'Explain Analyze · Run and measure', onSelect: () => explain(true) },
  ];
  const openMenu = (e: React.MouseEvent, items: PopupMenuEntry[]) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setMenu({ x: r.left, y: r.bottom + 4, items });
  };
  const actionItems: PopupMenuEntry[] = [
    { label: 'Run All', shortcut: '⇧⌘↩', disabled: running, onSelect: runAll },
    ...(dialect === 'sqlite' ? [{ label: 'Explain', onSelect: () => explain(false) }] : explainItems),
    'separator',
    { label: 'Format SQL', shortcut: '⇧⌥F', onSelect: format },
    { label: 'Open .sql File…', onSelect: () => void openFile() },
    { label: 'Save Query…', shortcut: '⌘S', onSelect: openSave },
    { label: 'Saved Queries', onSelect: () => setSavedOpen((v) => !v) },
  ];

  const connName = label?.name ?? sess.info.name;
  const placeholder = editorPlaceholder(connName, database, keyLabel('⌘↩'), keyLabel('⇧⌘↩'));

  return (
    <div ref={host} className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-1.5 border-b border-line-soft px-2">
        {running ? (
          <PushButton variant="danger" icon={<Square className="size-3" />} kbd="⌘." title={`Cancel query (${keyLabel('⌘.')})`} onClick={cancel}>
            Cancel
          </PushButton>
        ) : (
          <PushButton variant="primary" icon={<Play className="size-3" />} kbd="⌘↩" title={`Run selection or current statement (${keyLabel('⌘↩')})`} onClick={runCurrent}>
            Run
          </PushButton>
        )}
        {!narrow && (
          <>
            <PushButton title={`Run all statements (${keyLabel('⇧⌘↩')})`} disabled={running} onClick={runAll}>
              Run All
            </PushButton>
            <div className="flex">
              <PushButton
                icon={<Zap className="size-3" />}
                className={dialect === 'sqlite' ? '' : 'rounded-r-none'}
                title={dialect === 'sqlite' ? 'Run EXPLAIN QUERY PLAN' : 'Run EXPLAIN (Shift-click for EXPLAIN ANALYZE)'}
                disabled={running}
                onClick={(e) => explain(e.shiftKey)}
              >
                Explain
              </PushButton>
              {dialect !== 'sqlite' && (
                <PushButton aria-label="Explain options" title="Explain options" className="rounded-l-none border-l border-line px-1.5" disabled={running} onClick={(e) => openMenu(e, explainItems)}>
                  <ChevronDown className="size-3" />
                </PushButton>
              )}
            </div>
          </>
        )}
        {sess.databases.length > 1 ? (
          <Dropdown aria-label="Query database" value={database} onChange={(e) => store().updateTab(tab.id, { database: e.target.value })} className="w-40 min-w-[96px] shrink">
            {sess.databases.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </Dropdown>
        ) : (
          <span className="truncate px-1 font-mono text-xs text-fg-muted">{database}</span>
        )}
        {narrow ? (
          <span title={`Protection: ${protection}`} className="inline-flex text-fg-subtle">
            <ProtectionIcon level={protection} className="size-3.5" />
          </span>
        ) : (
          <ProtectionBadge level={protection} showOpen />
        )}
        {running && <span data-elapsed="" className="font-mono text-xs text-fg-subtle tabular-nums">{formatDuration(elapsed)}</span>}
        <div className="ml-auto flex items-center gap-1">
          {narrow ? (
            <PushButton variant="ghost" aria-label="Query actions" title="Query actions" onClick={(e) => openMenu(e, actionItems)}>
              <MoreHorizontal className="size-4" />
            </PushButton>
          ) : (
            <>
              <PushButton variant="ghost" icon={<WandSparkles className="size-3.5" />} title={`Format SQL (${keyLabel('⇧⌥F')})`} aria-label={`Format SQL (${keyLabel('⇧⌥F')})`} onClick={format} />
              <PushButton variant="ghost" icon={<FileUp className="size-3.5" />} title="Open .sql File…" aria-label="Open .sql File…" onClick={() => void openFile()} />
              <PushButton variant="ghost" icon={<BookmarkPlus className="size-3.5" />} title={`Save Query… (${keyLabel('⌘S')})`} aria-label={`Save Query… (${keyLabel('⌘S')})`} onClick={openSave} />
              <PushButton
                variant={savedOpen ? 'subtle' : 'ghost'}
                icon={<Bookmark className="size-3.5" />}
                title="Saved Queries"
                aria-label="Saved Queries"
                aria-pressed={savedOpen}
                onClick={() => setSavedOpen((v) => !v)}
              />
            </>
          )}
        </div>
      </div>
      {savedOpen && <SavedQueriesStrip sessionKey={sessionKey} onLoad={loadSaved} onSaveCurrent={openSave} onDeleted={(id) => id === loadedId && setLoadedId(null)} />}
      <EditorSplitPane
        split={split}
        onDrag={onDragSplit}
        onReset={() => setSplit(0.46)}
        editor={
          <CodeEditor
            value={tab.sql ?? ''}
            dialect={dialect}
            completion={completion}
            placeholder={placeholder}
            handleRef={editor}
            onRun={runCurrent}
            onRunAll={runAll}
            onChange={(doc) => {
              text.current = doc;
              setEdited(lastDocument.current !== null && doc !== lastDocument.current);
            }}
            className="h-full [&_.cm-editor]:h-full"
          />
        }
        results={
          <EditorResults
            run={run}
            running={running}
            dialect={dialect}
            shown={shown}
            onShow={setShown}
            version={version}
            edited={edited}
            tabDatabase={database}
            inspectorOpen={inspector}
            onToggleInspector={() => setInspector((v) => !v)}
          />
        }
      />
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
      {saveDialog && <SaveQueryDialog initial={saveDialog} connName={connName} onSave={save} onClose={() => setSaveDialog(null)} />}
      {params.prompt}
      {writes.modal}
    </div>
  );
}
