import { useCallback, useRef } from 'react';
import type { CodeEditorHandle } from '@/editor/CodeEditor';
import { useTabActivity } from '@/lib/tabActivity';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { useConsoleRun } from './useConsoleRun';
import { useEditorSplit } from './useEditorSplit';
import { useFocusWhenActive } from './useFocusWhenActive';
import { useTabText } from './useTabText';

const SPLIT_MIN = 0.12;
const SPLIT_MAX = 0.85;

// What every console tab has: its open session, its editor above the split, the text it
// keeps, and its one run. Only drawn while the session is open (see WhileConnected).
export function useConsoleTab(tab: WorkspaceTab, active: boolean, initialSplit: number) {
  const sessionKey = tab.sessionKey ?? '';
  const session = useAppStore((s) => s.sessions[sessionKey])!;
  const editor = useRef<CodeEditorHandle | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const text = useTabText(tab.id, tab.sql ?? '');
  const runner = useConsoleRun();
  const split = useEditorSplit(host, initialSplit, SPLIT_MIN, SPLIT_MAX);
  useTabActivity(tab.id, runner.running);
  useFocusWhenActive(active, editor);
  // The whole script, also while the editor is not drawn.
  const script = useCallback(() => editor.current?.view.state.doc.toString() ?? text.current, [text]);
  return { ...runner, sessionKey, session, editor, host, text, split, initialSplit, script };
}

export type ConsoleTab = ReturnType<typeof useConsoleTab>;
