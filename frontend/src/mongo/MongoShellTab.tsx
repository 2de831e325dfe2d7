import { History, Play, Square } from 'lucide-react';
import { useCallback, useMemo, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DocResult, ShellResponse } from '@/api/gen/types';
import { CodeEditor, type CodeEditorHandle } from '@/editor/CodeEditor';
import { EditorSplitPane } from '@/editor/EditorSplitPane';
import { appendToEditor, useEditorCommands, useEditorSplit, useFocusWhenActive, useEditorRun, useTabText } from '@/editor/editorTabHooks';
import { errorMessage, isCancelled, needsPreview } from '@/lib/errors';
import { formatDuration } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import { useTabActivity } from '@/lib/tabActivity';
import { WhileConnected } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { useWorkspaceLabel } from '@/store/workspaceLabel';
import { IconButton, PushButton } from '@/ui/buttons';
import { Dropdown } from '@/ui/inputs';
import { fullTableWriteConfirm } from '@/writes/fullTableWriteConfirm';
import { useWritePreview } from '@/writes/useWritePreview';
import { ShellResultsPane, type ShellOutcome } from './ShellResultsPane';
import { statementAt } from './shellScript';
import { firstShown } from './shellResults';

const SPLIT_MIN = 0.12;
const SPLIT_MAX = 0.85;

export function MongoShellTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  return (
    <WhileConnected sessionKey={tab.sessionKey ?? ''} closed="Reconnect to run queries in this tab.">
      <ConnectedShell tab={tab} active={active} />
    </WhileConnected>
  );
}

function ConnectedShell({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const sessionKey = tab.sessionKey ?? '';
  const sess = useAppStore((s) => s.sessions[sessionKey])!;
  const database = tab.database ?? sess.database;
  const label = useWorkspaceLabel(sessionKey);
  const store = useAppStore.getState;

  const editor = useRef<CodeEditorHandle | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const { running, elapsed, busy, begin, idle, track, cancel } = useEditorRun();
  const [outcome, setOutcome] = useState<ShellOutcome | null>(null);
  const { split, onDrag: onDragSplit } = useEditorSplit(host, 0.42, SPLIT_MIN, SPLIT_MAX);
  const writes = useWritePreview();
  const text = useTabText(tab.id, tab.sql ?? '');

  useTabActivity(tab.id, running);
  const collections = useMemo(() => (sess.tables ?? []).map((t) => t.name), [sess.tables]);

  useFocusWhenActive(active, editor);

  const execute = useCallback(
    async (script: string) => {
      if (!script.trim() || busy.current) return;
      const runDb = database;
      begin();
      const call = (confirmed: boolean) => track(ClientService.RunShellChecked(sessionKey, runDb, script, confirmed));
      const finish = (results: DocResult[], durationMs: number, changed: boolean) => {
        if (changed) store().bumpChanges(sessionKey);
        setOutcome({ results, durationMs, error: null, script, shown: firstShown(results) });
        if (changed) void store().refreshSession(sessionKey);
      };
      try {
        let reply: ShellResponse = await call(false);
        if (reply.fullTable && reply.fullTable.length > 0) {
          idle();
          const ok = await store().confirm(
            fullTableWriteConfirm(reply.fullTable, sess.tables, { env: sess.info.env, dialect: 'mongodb', documents: true }),
          );
          if (!ok) return;
          begin();
          reply = await call(true);
        }
        const results = reply.results ?? [];
        finish(results, results.reduce((sum, r) => sum + r.durationMs, 0), !!reply.entryId);
      } catch (err) {
        if (needsPreview(err)) {
          idle();
          try {
            const applied = await writes.reviewDocs(sessionKey, runDb, { script, changeSet: null });
            if (applied) {
              const results: DocResult[] = (applied.results ?? []).map((r) => ({
                statement: r.statement,
                page: null,
                value: '',
                rowsAffected: r.rowsAffected,
                error: r.error,
                durationMs: r.durationMs,
              }));
              finish(results, applied.durationMs, true);
            }
          } catch (reviewErr) {
            setOutcome({ results: [], durationMs: 0, error: errorMessage(reviewErr), script, shown: 0 });
          }
          return;
        }
        setOutcome({ results: [], durationMs: 0, error: isCancelled(err) ? 'Query cancelled' : errorMessage(err), script, shown: 0 });
      } finally {
        idle();
      }
    },
    [database, sessionKey, begin, idle, track, store, sess.tables, sess.info.env, writes],
  );

  const runCurrent = useCallback(() => {
    const view = editor.current?.view;
    if (!view) return;
    const sel = view.state.selection.main;
    if (!sel.empty) {
      void execute(view.state.sliceDoc(sel.from, sel.to));
      return;
    }
    const span = statementAt(view.state.doc.toString(), sel.head);
    if (!span) return;
    view.dispatch({ selection: { anchor: span.from, head: span.to } });
    requestAnimationFrame(() => view.dispatch({ selection: { anchor: sel.head } }));
    void execute(span.text);
  }, [execute]);
  const runAll = useCallback(() => {
    const view = editor.current?.view;
    if (view) void execute(view.state.doc.toString());
  }, [execute]);
  const insertSql = useCallback((add: string) => appendToEditor(editor.current, add), []);

  useEditorCommands(tab.id, { run: runCurrent, runAll, cancel, insertSql });

  const connName = label?.name ?? sess.info.name;
  const placeholder = [
    `// ${connName} · ${database}`,
    `// ${keyLabel('⌘↩')} runs the statement under the cursor, ${keyLabel('⇧⌘↩')} runs everything`,
    "// e.g. db.users.find({ plan: 'pro' }).limit(20)",
  ].join('\n');
  const historyOpen = useAppStore((s) => s.historyOpen);

  return (
    <div ref={host} className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-1.5 border-b border-line-soft px-2">
        {running ? (
          <PushButton variant="danger" icon={<Square className="size-3" />} kbd="⌘." title={`Cancel (${keyLabel('⌘.')})`} onClick={cancel}>
            Cancel
          </PushButton>
        ) : (
          <PushButton variant="primary" icon={<Play className="size-3" />} kbd="⌘↩" title={`Run the statement under the cursor (${keyLabel('⌘↩')})`} onClick={runCurrent}>
            Run
          </PushButton>
        )}
        <PushButton variant="ghost" title={`Run the whole script (${keyLabel('⇧⌘↩')})`} disabled={running} onClick={runAll}>
          Run All
        </PushButton>
        <div className="mx-1 h-4 w-px bg-line" />
        {sess.databases.length > 1 ? (
          <Dropdown aria-label="Shell database" value={database} onChange={(e) => store().updateTab(tab.id, { database: e.target.value })} className="w-40 min-w-[96px] shrink">
            {sess.databases.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </Dropdown>
        ) : (
          <span className="truncate px-1 font-mono text-xs text-fg-muted">{database}</span>
        )}
        <div className="ml-auto flex items-center gap-2">
          {running && <span data-elapsed="" className="font-mono text-xs text-fg-subtle tabular-nums">{formatDuration(elapsed)}</span>}
          <IconButton label={`Query History (${keyLabel('⌘Y')})`} active={historyOpen} onClick={() => store().set({ historyOpen: !historyOpen })}>
            <History className="size-3.5" />
          </IconButton>
        </div>
      </div>
      <EditorSplitPane
        split={split}
        onDrag={onDragSplit}
        editor={
          <CodeEditor
            value={tab.sql ?? ''}
            dialect="mongodb"
            collections={collections}
            placeholder={placeholder}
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
          <ShellResultsPane
            outcome={outcome}
            running={running}
            active={active}
            onShow={(shown) => setOutcome((o) => (o ? { ...o, shown } : o))}
          />
        }
      />
      {writes.modal}
    </div>
  );
}
