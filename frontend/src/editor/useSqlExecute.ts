import type { EditorView } from '@codemirror/view';
import { useCallback, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { ExecuteResponse, QueryResult } from '@/api/gen/types';
import type { ConsoleTab } from '@/console/useConsoleTab';
import { errorMessage, isCancelled } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { fullTableWriteConfirm } from '@/writes/fullTableWriteConfirm';
import type { WritePreview } from '@/writes/useWritePreview';
import type { EditorRun } from './EditorResults';
import { markError } from './errorMark';
import { bindParams, scanParams } from './queryParams';
import type { ParamsPrompt } from './QueryParamsPrompt';
import { changedSchema, errorOffset, shownResultIndex, statementStarts } from './resultFacts';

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

interface Context {
  console: ConsoleTab;
  sessionKey: string;
  session: SessionEntry;
  database: string;
  params: ParamsPrompt;
  writes: WritePreview;
}

// The SQL editor's runs: parameters asked first, a write to every row confirmed, a protected
// connection's write reviewed; the last run, which result it shows, and whether the text
// changed since.
export function useSqlExecute({ console: c, sessionKey, session: sess, database, params, writes }: Context) {
  const dialect = sess.info.kind;
  const [run, setRun] = useState<EditorRun | null>(null);
  const [shown, setShown] = useState(0);
  const [version, setVersion] = useState(0);
  const [edited, setEdited] = useState(false);
  const lastDocument = useRef<string | null>(null);
  const paramsOpen = useRef(false);
  paramsOpen.current = params.open;
  const { editor, busy, run: runSteps } = c;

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
      const store = useAppStore.getState;
      const ran = () => {
        lastDocument.current = doc;
        setEdited((editor.current?.view.state.doc.toString() ?? doc) !== doc);
      };
      const finish = (response: ExecuteResponse) => {
        if (response.entryId) store().bumpChanges(sessionKey);
        setShown(shownResultIndex(response.results ?? []));
        setVersion((v) => v + 1);
        ran();
        const errorAt = start !== null && sql === text ? markFailure(editor.current?.view, doc, start, sql, response.results ?? []) : null;
        setRun({ response, error: null, cancelled: false, document: doc, database: runDb, note, errorAt });
        if (changedSchema(response.results ?? [])) void store().loadTables(sessionKey);
      };
      await runSteps<ExecuteResponse>({
        send: (confirmed) => ClientService.ExecuteEditorQuery(sessionKey, runDb, sql, confirmed),
        confirm: (response) =>
          response.fullTable && response.fullTable.length > 0
            ? store().confirm(fullTableWriteConfirm(response.fullTable, sess.tables, { env: sess.info.env, dialect }))
            : null,
        done: finish,
        review: async () => {
          const applied = await writes.review(sessionKey, runDb, { sql, changeSet: null });
          if (applied) finish({ results: applied.results ?? [], durationMs: applied.durationMs, entryId: applied.entryId, fullTable: [] });
        },
        failed: (err, inReview) => {
          // The run's text is the last run's now, also when it was cancelled.
          ran();
          const cancelled = !inReview && isCancelled(err);
          if (!inReview) setVersion((v) => v + 1);
          setRun({ response: null, error: cancelled ? 'Query cancelled' : errorMessage(err), cancelled, document: doc, database: runDb, note });
        },
      });
    },
    [dialect, sessionKey, database, params, busy, editor, runSteps, sess.tables, sess.info.env, writes],
  );

  // Called as the editor's text changes: whether it still holds the text that last ran.
  const onEdit = useCallback((doc: string) => setEdited(lastDocument.current !== null && doc !== lastDocument.current), []);
  return { execute, run, shown, setShown, version, edited, onEdit };
}
