import { useCallback, useEffect, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { useAppStore } from '@/store/appStore';
import type { TabCommands } from '@/store/types';
import type { CodeEditorHandle } from './CodeEditor';

const SAVE_EVERY_MS = 1500;

// The editor text of a query tab: kept as typed, written back to the tab record every
// 1.5 s and when the screen goes away.
export function useTabText(tabId: string, initial: string): MutableRefObject<string> {
  const text = useRef(initial);
  useEffect(() => {
    const store = useAppStore.getState;
    const save = () => {
      const t = store().tabs.find((x) => x.id === tabId);
      if (t && t.kind === 'query' && t.sql !== text.current) store().updateTab(tabId, { sql: text.current });
    };
    const timer = window.setInterval(save, SAVE_EVERY_MS);
    return () => {
      window.clearInterval(timer);
      save();
    };
  }, [tabId]);
  return text;
}

// The editor takes the focus whenever its tab becomes the active one.
export function useFocusWhenActive(active: boolean, editor: RefObject<CodeEditorHandle | null>) {
  useEffect(() => {
    if (!active) return;
    const frame = requestAnimationFrame(() => editor.current?.view.focus());
    return () => cancelAnimationFrame(frame);
  }, [active, editor]);
}

// The running time of a call, refreshed every 100 ms; start gives the function that stops it.
function useRunClock(): [number, () => () => void] {
  const [elapsed, setElapsed] = useState(0);
  const start = useCallback(() => {
    const began = performance.now();
    setElapsed(0);
    const timer = window.setInterval(() => setElapsed(performance.now() - began), 100);
    return () => window.clearInterval(timer);
  }, []);
  return [elapsed, start];
}

// The one run a query tab has at a time: `begin` marks it running and starts the clock,
// `track` keeps the call so `cancel` can stop it, `idle` ends it. `busy` is read by the
// run handlers themselves, which can't wait for a render to see `running`.
export function useEditorRun() {
  const [running, setRunning] = useState(false);
  const [elapsed, startClock] = useRunClock();
  const busy = useRef(false);
  const inFlight = useRef<{ cancel: () => void } | null>(null);
  const stopClock = useRef<() => void>(() => {});
  const begin = useCallback(() => {
    busy.current = true;
    setRunning(true);
    stopClock.current = startClock();
  }, [startClock]);
  const idle = useCallback(() => {
    stopClock.current();
    inFlight.current = null;
    busy.current = false;
    setRunning(false);
  }, []);
  const track = useCallback(<T extends { cancel: () => void }>(call: T): T => {
    inFlight.current = call;
    return call;
  }, []);
  const cancel = useCallback(() => inFlight.current?.cancel(), []);
  return { running, elapsed, busy, begin, idle, track, cancel };
}

// The editor's share of the tab's height, changed by dragging the divider below it.
export function useEditorSplit(host: RefObject<HTMLElement | null>, initial: number, min: number, max: number) {
  const [split, setSplit] = useState(initial);
  const onDrag = useCallback(
    (e: React.PointerEvent) => {
      e.preventDefault();
      const box = host.current?.getBoundingClientRect();
      if (!box) return;
      const move = (ev: PointerEvent) => setSplit(Math.min(max, Math.max(min, (ev.clientY - box.top) / box.height)));
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    },
    [host, min, max],
  );
  return { split, setSplit, onDrag };
}

type EditorCommands = Required<Pick<TabCommands, 'run' | 'runAll' | 'cancel' | 'insertSql'>> & Pick<TabCommands, 'commit'>;

// Offers the tab's run, cancel and insert actions to the menus and shortcuts; they always
// reach the latest handlers without registering again on every render.
export function useEditorCommands(tabId: string, commands: EditorCommands) {
  const latest = useRef(commands);
  latest.current = commands;
  const hasCommit = !!commands.commit;
  useEffect(() => {
    const store = useAppStore.getState;
    store().registerCommands(tabId, {
      run: () => latest.current.run(),
      runAll: () => latest.current.runAll(),
      cancel: () => latest.current.cancel(),
      insertSql: (text) => latest.current.insertSql(text),
      ...(hasCommit ? { commit: () => latest.current.commit?.() } : {}),
    });
    return () => store().unregisterCommands(tabId);
  }, [tabId, hasCommit]);
}

// Appends text at the end of the editor, after a blank line, selected and focused.
export function appendToEditor(editor: CodeEditorHandle | null, text: string) {
  const view = editor?.view;
  if (!view) return;
  const doc = view.state.doc.toString();
  const sep = doc === '' || doc.endsWith('\n') ? '' : '\n\n';
  const from = doc.length + sep.length;
  view.dispatch({ changes: { from: doc.length, insert: sep + text }, selection: { anchor: from, head: from + text.length } });
  view.focus();
}
