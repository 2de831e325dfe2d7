import { useCallback, useMemo, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DocResult, ShellResponse } from '@/api/gen/types';
import { ConsoleEditor } from '@/console/ConsoleEditor';
import { ConsoleFrame } from '@/console/ConsoleFrame';
import { DatabasePicker } from '@/console/DatabasePicker';
import { appendToEditor, selectionOr } from '@/console/editorText';
import { HistoryToggle } from '@/console/HistoryToggle';
import { RunButton } from '@/console/RunButton';
import { RunClock } from '@/console/RunClock';
import { useConsoleTab } from '@/console/useConsoleTab';
import { WhileConsoleConnected, type ConsoleProps } from '@/console/WhileConsoleConnected';
import { useEditorCommands } from '@/console/useEditorCommands';
import { errorMessage, isCancelled } from '@/lib/errors';
import { keyLabel } from '@/lib/keys';
import { useAppStore } from '@/store/appStore';
import { useWorkspaceLabel } from '@/store/workspaceLabel';
import { PushButton } from '@/ui/buttons';
import { fullTableWriteConfirm } from '@/writes/fullTableWriteConfirm';
import { useWritePreview } from '@/writes/useWritePreview';
import { ShellResultsPane, type ShellOutcome } from './ShellResultsPane';
import { statementAt } from './shellScript';
import { firstShown } from './shellResults';

export function MongoShellTab(props: ConsoleProps) {
  return <WhileConsoleConnected {...props} screen={ConnectedShell} closed="Reconnect to run queries in this tab." />;
}

function ConnectedShell({ tab, active }: ConsoleProps) {
  const c = useConsoleTab(tab, active, 0.42);
  const { editor, run, sessionKey, session: sess } = c;
  const database = tab.database ?? sess.database;
  const label = useWorkspaceLabel(sessionKey);
  const store = useAppStore.getState;

  const [outcome, setOutcome] = useState<ShellOutcome | null>(null);
  const writes = useWritePreview();
  const collections = useMemo(() => (sess.tables ?? []).map((t) => t.name), [sess.tables]);

  const execute = useCallback(
    async (script: string) => {
      if (!script.trim()) return;
      const runDb = database;
      const finish = (results: DocResult[], durationMs: number, changed: boolean) => {
        if (changed) store().bumpChanges(sessionKey);
        setOutcome({ results, durationMs, error: null, script, shown: firstShown(results) });
        if (changed) void store().refreshSession(sessionKey);
      };
      await run<ShellResponse>({
        send: (confirmed) => ClientService.RunShellChecked(sessionKey, runDb, script, confirmed),
        confirm: (reply) =>
          reply.fullTable && reply.fullTable.length > 0
            ? store().confirm(fullTableWriteConfirm(reply.fullTable, sess.tables, { env: sess.info.env, dialect: 'mongodb', documents: true }))
            : null,
        done: (reply) => {
          const results = reply.results ?? [];
          finish(results, results.reduce((sum, r) => sum + r.durationMs, 0), !!reply.entryId);
        },
        review: async () => {
          const applied = await writes.reviewDocs(sessionKey, runDb, { script, changeSet: null });
          if (!applied) return;
          const results: DocResult[] = (applied.results ?? []).map((r) => ({
            statement: r.statement,
            page: null,
            value: '',
            rowsAffected: r.rowsAffected,
            error: r.error,
            durationMs: r.durationMs,
          }));
          finish(results, applied.durationMs, true);
        },
        failed: (err, inReview) => {
          const error = !inReview && isCancelled(err) ? 'Query cancelled' : errorMessage(err);
          setOutcome({ results: [], durationMs: 0, error, script, shown: 0 });
        },
      });
    },
    [database, sessionKey, run, store, sess.tables, sess.info.env, writes],
  );

  const runCurrent = useCallback(() => {
    const view = editor.current?.view;
    if (view) void execute(selectionOr(view, statementAt, true).text);
  }, [editor, execute]);
  const runAll = useCallback(() => {
    const view = editor.current?.view;
    if (view) void execute(view.state.doc.toString());
  }, [editor, execute]);
  const insertSql = useCallback((add: string) => appendToEditor(editor.current, add), [editor]);

  useEditorCommands(tab.id, { run: runCurrent, runAll, cancel: c.cancel, insertSql });

  const connName = label?.name ?? sess.info.name;
  const placeholder = [
    `// ${connName} · ${database}`,
    `// ${keyLabel('⌘↩')} runs the statement under the cursor, ${keyLabel('⇧⌘↩')} runs everything`,
    "// e.g. db.users.find({ plan: 'pro' }).limit(20)",
  ].join('\n');

  return (
    <ConsoleFrame
      console={c}
      toolbar={
        <>
          <RunButton
            running={c.running}
            onRun={runCurrent}
            onCancel={c.cancel}
            runTitle={`Run the statement under the cursor (${keyLabel('⌘↩')})`}
            cancelTitle={`Cancel (${keyLabel('⌘.')})`}
          />
          <PushButton variant="ghost" title={`Run the whole script (${keyLabel('⇧⌘↩')})`} disabled={c.running} onClick={runAll}>
            Run All
          </PushButton>
          <div className="mx-1 h-4 w-px bg-line" />
          <DatabasePicker tabId={tab.id} label="Shell database" value={database} databases={sess.databases} className="w-40 min-w-[96px] shrink" />
          <div className="ml-auto flex items-center gap-2">
            <RunClock running={c.running} elapsed={c.elapsed} />
            <HistoryToggle label="Query History" iconClassName="size-3.5" />
          </div>
        </>
      }
      editor={
        <ConsoleEditor editor={c.editor} text={c.text} value={tab.sql ?? ''} dialect="mongodb" collections={collections} placeholder={placeholder} onRun={runCurrent} onRunAll={runAll} />
      }
      results={
        <ShellResultsPane outcome={outcome} running={c.running} active={active} onShow={(shown) => setOutcome((o) => (o ? { ...o, shown } : o))} />
      }
    >
      {writes.modal}
    </ConsoleFrame>
  );
}
