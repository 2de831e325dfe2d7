import type { EditorView } from '@codemirror/view';
import { CircleCheck, CircleX, Copy, History, Play, Square, SquareTerminal } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import * as ClientService from '@/api/gen/ClientService';
import type { RedisCommandDoc, RedisResult } from '@/api/gen/types';
import { CodeEditor, type CodeEditorHandle } from '@/editor/CodeEditor';
import { EditorSplitPane } from '@/editor/EditorSplitPane';
import { useEditorCommands, useEditorSplit, useFocusWhenActive, useEditorRun, useTabText } from '@/editor/editorTabHooks';
import { copyText } from '@/lib/clipboard';
import { errorMessage, isCancelled, needsPreview } from '@/lib/errors';
import { formatDuration } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import { useTabActivity } from '@/lib/tabActivity';
import { WhileConnected } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { IconButton, KeyHint, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown } from '@/ui/inputs';
import { useWritePreview } from '@/writes/useWritePreview';
import { ConsoleReply } from './ConsoleReply';
import { commandWord, lineToRun } from './redisModel';

const SPLIT_MIN = 0.12;
const SPLIT_MAX = 0.85;

interface ConsoleRun {
  results: RedisResult[];
  durationMs: number;
  error: string | null;
  script: string;
}

export function RedisConsoleTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  return (
    <WhileConnected sessionKey={tab.sessionKey ?? ''} icon={<SquareTerminal className="size-5" />} closed="Reconnect to run commands in this console.">
      <Console tab={tab} active={active} />
    </WhileConnected>
  );
}

function Console({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const sessionKey = tab.sessionKey ?? '';
  const session = useAppStore((s) => s.sessions[sessionKey])!;
  const historyOpen = useAppStore((s) => s.historyOpen);
  const database = tab.database ?? '';
  const store = useAppStore.getState;
  const { reviewRedis, modal } = useWritePreview();

  const { running, elapsed, busy, begin, idle, track, cancel } = useEditorRun();
  const [run, setRun] = useState<ConsoleRun | null>(null);
  const [selected, setSelected] = useState(0);
  const [commands, setCommands] = useState<RedisCommandDoc[]>([]);
  const editor = useRef<CodeEditorHandle | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const replyBox = useRef<HTMLDivElement>(null);
  const replyTop = useRef(0);
  const { split: share, onDrag } = useEditorSplit(host, 0.42, SPLIT_MIN, SPLIT_MAX);
  const text = useTabText(tab.id, tab.sql ?? '');
  useTabActivity(tab.id, running);

  useEffect(() => {
    setCommands([]);
    const call = ClientService.GetRedisCommands(sessionKey, database);
    call.then((list) => setCommands(list ?? []), () => {});
    return () => call.cancel();
  }, [sessionKey, database]);

  useFocusWhenActive(active, editor);

  const execute = useCallback(
    async (script: string) => {
      if (!script.trim() || busy.current) return;
      begin();
      const show = (results: RedisResult[], durationMs: number) => {
        setSelected(Math.max(0, results.length - 1));
        setRun({ results, durationMs, error: null, script });
      };
      try {
        const response = await track(ClientService.RunRedis(sessionKey, database, script));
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
      } catch (err) {
        if (needsPreview(err)) {
          idle();
          try {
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
          } catch (reviewErr) {
            setRun({ results: [], durationMs: 0, error: errorMessage(reviewErr), script });
          }
          return;
        }
        setRun({ results: [], durationMs: 0, error: isCancelled(err) ? 'Command cancelled' : errorMessage(err), script });
      } finally {
        idle();
      }
    },
    [sessionKey, database, store, reviewRedis, begin, idle, track],
  );

  const runCurrent = useCallback(
    (view?: EditorView) => {
      const v = view ?? editor.current?.view;
      if (!v) return;
      const sel = v.state.selection.main;
      const doc = v.state.doc.toString();
      const pick = lineToRun(doc, sel.from, sel.to);
      if (sel.empty && pick.to > pick.from) {
        // The line flashes selected so the user sees what ran.
        v.dispatch({ selection: { anchor: pick.from, head: pick.to } });
        requestAnimationFrame(() => v.dispatch({ selection: { anchor: sel.head } }));
      }
      void execute(pick.text);
    },
    [execute],
  );
  const runAll = useCallback(() => void execute(editor.current?.view.state.doc.toString() ?? text.current), [execute]);
  const insertSql = useCallback((added: string) => {
    const view = editor.current?.view;
    if (!view) return;
    const doc = view.state.doc.toString();
    const sep = doc === '' || doc.endsWith('\n') ? '' : '\n';
    const from = doc.length + sep.length;
    view.dispatch({ changes: { from: doc.length, insert: sep + added }, selection: { anchor: from, head: from + added.length } });
    view.focus();
  }, []);

  useEditorCommands(tab.id, { run: runCurrent, runAll, cancel, insertSql });

  const shownDb = database || '0';
  const placeholder = [
    `# ${session.info.name} · db${shownDb}`,
    `# ${keyLabel('⌘↩')} runs the current line, ${keyLabel('⇧⌘↩')} runs all lines`,
    '# e.g. SET user:1:name "Ada Lovelace" EX 3600',
  ].join('\n');
  const results = run?.results ?? [];
  const result = results[selected];
  const failed = !!run?.error || !!result?.error;
  const many = results.length > 1;

  // Each reply opens at its top; a hidden tab loses its scroll offset, so it comes back on return.
  // Written only when off the top: a write lays the page out at once, before the reply is drawn.
  useLayoutEffect(() => {
    if (replyTop.current !== 0 && replyBox.current) replyBox.current.scrollTop = 0;
    replyTop.current = 0;
  }, [result]);
  useLayoutEffect(() => {
    if (active && replyBox.current) replyBox.current.scrollTop = replyTop.current;
  }, [active]);

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        {running ? (
          <PushButton variant="danger" icon={<Square className="size-3 fill-current" />} kbd="⌘." onClick={cancel}>
            Cancel
          </PushButton>
        ) : (
          <PushButton variant="primary" icon={<Play className="size-3 fill-current" />} kbd="⌘↩" onClick={() => runCurrent()}>
            Run
          </PushButton>
        )}
        <PushButton variant="ghost" disabled={running} onClick={runAll}>
          Run All
        </PushButton>
        <span className="h-4 w-px bg-line" />
        {session.databases.length > 1 ? (
          <Dropdown aria-label="Console database" value={shownDb} onChange={(e) => store().updateTab(tab.id, { database: e.target.value })} className="w-24">
            {session.databases.map((d) => (
              <option key={d} value={d}>
                db{d}
              </option>
            ))}
          </Dropdown>
        ) : (
          <span className="font-mono text-xs text-fg-muted">db{shownDb}</span>
        )}
        <div className="ml-auto flex items-center gap-2">
          {running && <span className="font-mono text-xs text-fg-subtle tabular-nums">{formatDuration(elapsed)}</span>}
          <IconButton label={`Command History (${keyLabel('⌘Y')})`} active={historyOpen} onClick={() => store().set({ historyOpen: !historyOpen })}>
            <History className="size-4" />
          </IconButton>
        </div>
      </div>
      <EditorSplitPane
        split={share}
        onDrag={onDrag}
        hostRef={host}
        resultsClassName="flex flex-col"
        editor={
          <CodeEditor
            value={tab.sql ?? ''}
            dialect="redis"
            redisCommands={commands}
            placeholder={placeholder}
            autoFocus={active}
            handleRef={editor}
            onRun={runCurrent}
            onRunAll={runAll}
            onChange={(doc) => {
              text.current = doc;
            }}
            className="h-full [&_.cm-editor]:h-full"
          />
        }
        results={
          <>
            <div className="flex h-9 shrink-0 items-center gap-2 border-b border-line-soft px-3 text-xs">
              {running ? (
                <span className="flex items-center gap-1.5 text-fg-subtle">
                  <LoadingSpinner /> Running…
                </span>
              ) : failed ? (
                <span className="flex items-center gap-1.5 font-medium text-rose-400 light:text-rose-600">
                  <CircleX className="size-3.5" /> Failed
                </span>
              ) : result ? (
                <span data-reply-head="" className="flex items-center gap-1.5 text-fg-muted">
                  <CircleCheck className="size-3.5 text-emerald-400" />
                  <span className="font-mono font-semibold text-fg">{commandWord(result.command)}</span>
                  <span className="text-fg-faint">·</span>
                  <span className="tabular-nums">{formatDuration(many ? run!.durationMs : result.durationMs)}</span>
                  {many && <span className="text-fg-subtle">· {results.length} commands</span>}
                </span>
              ) : (
                <span className="text-fg-subtle">Replies appear here</span>
              )}
              {!running && many && (
                <div className="flex min-w-0 flex-1 gap-1 overflow-x-auto">
                  {results.map((r, i) => (
                    <button
                      key={i}
                      type="button"
                      data-chip={i + 1}
                      onClick={() => setSelected(i)}
                      className={cx(
                        'h-5 shrink-0 rounded px-1.5 font-mono text-2xs',
                        i === selected ? 'bg-accent-strong/25 text-fg ring-1 ring-accent/50 ring-inset' : 'bg-[var(--surface-chip)] text-fg-subtle hover:text-fg',
                        r.error && 'text-rose-400 light:text-rose-600',
                      )}
                    >
                      {i + 1}·{commandWord(r.command)}
                    </button>
                  ))}
                </div>
              )}
              {!running && result && result.value && !result.error && (
                <PushButton
                  size="xs"
                  variant="ghost"
                  className="ml-auto"
                  icon={<Copy className="size-3" />}
                  onClick={async () => {
                    if (await copyText(result.value)) store().toast('success', 'Copied reply');
                  }}
                >
                  Copy
                </PushButton>
              )}
            </div>
            <div
              data-reply=""
              ref={replyBox}
              onScroll={(e) => {
                if (active) replyTop.current = e.currentTarget.scrollTop;
              }}
              className="min-h-0 flex-1 overflow-auto p-3"
            >
              {run?.error ? (
                <div role="alert" className="rounded-md bg-rose-500/10 p-3 font-mono text-xs break-words whitespace-pre-wrap text-rose-400 ring-1 ring-rose-500/25 ring-inset light:text-rose-700">
                  {run.error}
                </div>
              ) : result?.error ? (
                <div role="alert" className="rounded-md bg-rose-500/10 p-3 font-mono text-xs break-words whitespace-pre-wrap text-rose-400 ring-1 ring-rose-500/25 ring-inset light:text-rose-700">
                  {result.error}
                  {many && <div className="mt-2 border-t border-rose-500/25 pt-2 text-fg-subtle">{result.command}</div>}
                </div>
              ) : result ? (
                <ConsoleReply value={result.value} scroller={replyBox} />
              ) : (
                <div className="flex h-full flex-col items-center justify-center gap-2 text-xs text-fg-subtle">
                  {(
                    [
                      ['⌘↩', 'run line'],
                      ['⇧⌘↩', 'run all'],
                      ['⌃Space', 'commands'],
                    ] as const
                  ).map(([keys, what]) => (
                    <span key={what} className="flex items-center gap-1.5">
                      <KeyHint>{keys}</KeyHint> {what}
                    </span>
                  ))}
                </div>
              )}
            </div>
          </>
        }
      />
      {modal}
    </div>
  );
}
