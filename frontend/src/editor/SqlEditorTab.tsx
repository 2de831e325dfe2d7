import type { EditorView } from '@codemirror/view';
import { useCallback, useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import { ConsoleEditor } from '@/console/ConsoleEditor';
import { ConsoleFrame } from '@/console/ConsoleFrame';
import { appendToEditor, selectionOr } from '@/console/editorText';
import { useConsoleTab } from '@/console/useConsoleTab';
import { WhileConsoleConnected, type ConsoleProps } from '@/console/WhileConsoleConnected';
import { useEditorCommands } from '@/console/useEditorCommands';
import { errorMessage, isCancelled } from '@/lib/errors';
import { keyLabel } from '@/lib/keys';
import { explainStatement, formatSql, isReadOnlyQuery, statementAtCursor } from '@/lib/sqlTextTools';
import { useAppStore } from '@/store/appStore';
import { useWorkspaceLabel } from '@/store/workspaceLabel';
import { useWritePreview } from '@/writes/useWritePreview';
import { EditorResults } from './EditorResults';
import { editorPlaceholder } from './resultFacts';
import { useQueryParamsPrompt } from './QueryParamsPrompt';
import { SavedQueriesStrip, SaveQueryDialog } from './SavedQueries';
import { SqlEditorToolbar } from './SqlEditorToolbar';
import { useCompletion } from './useCompletion';
import { useNarrow } from './useNarrow';
import { useSavedQueryActions } from './useSavedQueryActions';
import { useSqlExecute } from './useSqlExecute';

const NOT_MEASURED = 'Not measured: ANALYZE would run this write.';

export function SqlEditorTab(props: ConsoleProps) {
  return <WhileConsoleConnected {...props} screen={ConnectedEditor} closed="Reconnect to run queries in this tab." />;
}

function ConnectedEditor({ tab, active }: ConsoleProps) {
  const c = useConsoleTab(tab, active, 0.46);
  const { editor, sessionKey, session: sess } = c;
  const dialect = sess.info.kind;
  const database = tab.database ?? sess.database;
  const label = useWorkspaceLabel(sessionKey);
  const protection = label?.protection ?? 'open';
  const store = useAppStore.getState;

  const [inspector, setInspector] = useState(false);
  const narrow = useNarrow(c.host);
  const params = useQueryParamsPrompt();
  const writes = useWritePreview();
  const completion = useCompletion(sessionKey, database, sess);
  const sql = useSqlExecute({ console: c, sessionKey, session: sess, database, params, writes });
  const { execute } = sql;

  const selectionOrStatement = useCallback(
    (view: EditorView, select: boolean) => selectionOr(view, (doc, head) => statementAtCursor(doc, head, dialect), select),
    [dialect],
  );

  const runCurrent = useCallback(() => {
    const view = editor.current?.view;
    if (!view) return;
    const { text, from } = selectionOrStatement(view, true);
    void execute(text, null, from);
  }, [editor, execute, selectionOrStatement]);
  const runAll = useCallback(() => {
    const view = editor.current?.view;
    if (view) void execute(view.state.doc.toString(), null, 0);
  }, [editor, execute]);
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
    [dialect, editor, execute, selectionOrStatement],
  );

  const replaceText = useCallback(
    (text: string) => {
      const view = editor.current?.view;
      if (!view) return;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
      store().updateTab(tab.id, { sql: text });
      view.focus();
    },
    [editor, store, tab.id],
  );

  const format = useCallback(() => {
    const view = editor.current?.view;
    if (!view) return;
    const text = view.state.doc.toString();
    const next = formatSql(text, dialect);
    if (next !== text) replaceText(next);
    else view.focus();
  }, [dialect, editor, replaceText]);

  const openFile = useCallback(async () => {
    try {
      const text = await ClientService.PickSQLFile();
      if (text) replaceText(text);
    } catch (err) {
      if (!isCancelled(err)) store().toast('error', 'Could not open SQL file', errorMessage(err));
    }
  }, [replaceText, store]);

  const saved = useSavedQueryActions({ tab, editor, sessionKey, database, replaceText });
  const insertSql = useCallback((add: string) => appendToEditor(editor.current, add), [editor]);

  useEditorCommands(tab.id, { run: runCurrent, runAll, cancel: c.cancel, commit: saved.openSave, insertSql });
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

  const connName = label?.name ?? sess.info.name;
  const placeholder = editorPlaceholder(connName, database, keyLabel('⌘↩'), keyLabel('⇧⌘↩'));

  return (
    <ConsoleFrame
      console={c}
      resettable
      toolbar={
        <SqlEditorToolbar
          tabId={tab.id}
          dialect={dialect}
          database={database}
          databases={sess.databases}
          protection={protection}
          running={c.running}
          elapsed={c.elapsed}
          narrow={narrow}
          savedOpen={saved.savedOpen}
          actions={{ runCurrent, runAll, cancel: c.cancel, explain, format, openFile: () => void openFile(), openSave: saved.openSave, toggleSaved: saved.toggleSaved }}
        />
      }
      above={saved.savedOpen && <SavedQueriesStrip sessionKey={sessionKey} onLoad={saved.loadSaved} onSaveCurrent={saved.openSave} onDeleted={saved.onDeleted} />}
      editor={
        <ConsoleEditor
          editor={c.editor}
          text={c.text}
          value={tab.sql ?? ''}
          dialect={dialect}
          completion={completion}
          placeholder={placeholder}
          onRun={runCurrent}
          onRunAll={runAll}
          onChange={sql.onEdit}
        />
      }
      results={
        <EditorResults
          run={sql.run}
          running={c.running}
          dialect={dialect}
          shown={sql.shown}
          onShow={sql.setShown}
          version={sql.version}
          edited={sql.edited}
          tabDatabase={database}
          inspectorOpen={inspector}
          onToggleInspector={() => setInspector((v) => !v)}
        />
      }
    >
      {saved.saveDialog && <SaveQueryDialog initial={saved.saveDialog} connName={connName} onSave={saved.save} onClose={saved.closeDialog} />}
      {params.prompt}
      {writes.modal}
    </ConsoleFrame>
  );
}
