import type { EditorView } from '@codemirror/view';
import { SquareTerminal } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { flushSync } from 'react-dom';
import * as ClientService from '@/api/gen/ClientService';
import type { RedisCommandDoc, RedisResponse, RedisResult } from '@/api/gen/types';
import { ConsoleEditor } from '@/console/ConsoleEditor';
import { ConsoleFrame } from '@/console/ConsoleFrame';
import { DatabasePicker } from '@/console/DatabasePicker';
import { appendToEditor, flashRange } from '@/console/editorText';
import { HistoryToggle } from '@/console/HistoryToggle';
import { RunButton } from '@/console/RunButton';
import { RunClock } from '@/console/RunClock';
import { useConsoleTab } from '@/console/useConsoleTab';
import { WhileConsoleConnected, type ConsoleProps } from '@/console/WhileConsoleConnected';
import { useEditorCommands } from '@/console/useEditorCommands';
import { errorMessage, isCancelled } from '@/lib/errors';
import { keyLabel } from '@/lib/keys';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { useWritePreview } from '@/writes/useWritePreview';
import { ConsoleReplyPane, type ConsoleRun } from './ConsoleReplyPane';
import { lineToRun } from './redisModel';

const NO_COMMANDS: Promise<RedisCommandDoc[]> = Promise.resolve([]);

export function RedisConsoleTab(props: ConsoleProps) {
  return <WhileConsoleConnected {...props} screen={Console} icon={<SquareTerminal className="size-5" />} closed="Reconnect to run commands in this console." />;
}

function Console({ tab, active }: ConsoleProps) {
  const c = useConsoleTab(tab, active, 0.42);
  const { editor, text, idle, run: runSteps, script: wholeScript, sessionKey, session } = c;
  const database = tab.database ?? '';
  const store = useAppStore.getState;
  const { reviewRedis, modal } = useWritePreview();

  const [run, setRun] = useState<ConsoleRun | null>(null);
  const [selected, setSelected] = useState(0);
  const [commands, setCommands] = useState<Promise<RedisCommandDoc[]>>(NO_COMMANDS);

  useEffect(() => {
    const call = ClientService.GetRedisCommands(sessionKey, database);
    setCommands(call.then((list) => list ?? [], () => []));
    return () => call.cancel();
  }, [sessionKey, database]);

  const execute = useCallback(
    async (script: string) => {
      if (!script.trim()) return;
      const show = (results: RedisResult[], durationMs: number) => {
        setSelected(Math.max(0, results.length - 1));
        setRun({ results, durationMs, error: null, script });
      };
      await runSteps<RedisResponse>({
        send: () => ClientService.RunRedis(sessionKey, database, script),
        done: (response) => {
          const results = response.results ?? [];
          if (response.entryId) store().bumpChanges(sessionKey);
          // Drawn in the task the answer arrived in: left to the scheduler, a large reply waited
          // for a whole frame of the running clock to be drawn before its own.
          flushSync(() => {
            show(
              results,
              results.reduce((sum, r) => sum + r.durationMs, 0),
            );
            idle();
          });
        },
        review: async () => {
          const applied = await reviewRedis(sessionKey, database, { script, commands: [] });
          if (!applied) return;
          // One result per command in script order, each with the server's reply as one cell.
          const results = (applied.results ?? []).map((r) => ({
            command: r.statement,
            error: r.error ?? '',
            durationMs: r.durationMs ?? 0,
            value: r.error ? '' : String(r.rows?.[0]?.[0] ?? ''),
          }));
          show(results, applied.durationMs);
        },
        failed: (err, inReview) => {
          const error = !inReview && isCancelled(err) ? 'Command cancelled' : errorMessage(err);
          setRun({ results: [], durationMs: 0, error, script });
        },
      });
    },
    [sessionKey, database, store, reviewRedis, idle, runSteps],
  );

  const runCurrent = useCallback(
    (view?: EditorView) => {
      const v = view ?? editor.current?.view;
      if (!v) return;
      const sel = v.state.selection.main;
      const pick = lineToRun(v.state.doc.toString(), sel.from, sel.to);
      // Sent first: the flash redraws the editor, which the call need not wait for.
      void execute(pick.text);
      // The line flashes selected so the user sees what ran.
      if (sel.empty && pick.to > pick.from) flashRange(v, pick.from, pick.to);
    },
    [editor, execute],
  );
  const runAll = useCallback(() => void execute(wholeScript()), [execute, wholeScript]);
  const insertSql = useCallback((added: string) => appendToEditor(editor.current, added, '\n'), [editor]);

  useEditorCommands(tab.id, { run: runCurrent, runAll, cancel: c.cancel, insertSql });

  const shownDb = database || '0';
  const placeholder = [
    `# ${session.info.name} · db${shownDb}`,
    `# ${keyLabel('⌘↩')} runs the current line, ${keyLabel('⇧⌘↩')} runs all lines`,
    '# e.g. SET user:1:name "Ada Lovelace" EX 3600',
  ].join('\n');

  // The same element while its props are: a reply's render leaves the editor alone.
  const editorPane = useMemo(
    () => (
      <ConsoleEditor
        editor={editor}
        text={text}
        value={tab.sql ?? ''}
        dialect="redis"
        redisCommands={commands}
        placeholder={placeholder}
        autoFocus={active}
        onRun={runCurrent}
        onRunAll={runAll}
      />
    ),
    [editor, text, tab.sql, commands, placeholder, active, runCurrent, runAll],
  );

  return (
    <ConsoleFrame
      console={c}
      toolbarClassName="gap-2 px-3"
      toolbar={
        <>
          <RunButton running={c.running} onRun={() => runCurrent()} onCancel={c.cancel} filled />
          <PushButton variant="ghost" disabled={c.running} onClick={runAll}>
            Run All
          </PushButton>
          <span className="h-4 w-px bg-line" />
          <DatabasePicker
            tabId={tab.id}
            label="Console database"
            value={shownDb}
            databases={session.databases}
            name={(d) => `db${d}`}
            className="w-24"
            plainClassName="font-mono text-xs text-fg-muted"
          />
          <div className="ml-auto flex items-center gap-2">
            <RunClock running={c.running} elapsed={c.elapsed} />
            <HistoryToggle label="Command History" iconClassName="size-4" />
          </div>
        </>
      }
      resultsClassName="flex flex-col"
      editor={editorPane}
      results={<ConsoleReplyPane run={run} running={c.running} active={active} selected={selected} onSelect={setSelected} />}
    >
      {modal}
    </ConsoleFrame>
  );
}
