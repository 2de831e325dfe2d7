import { useCallback, useRef } from 'react';
import type { CodeEditorHandle } from '@/editor/CodeEditor';
import { useTabActivity } from '@/lib/tabActivity';
import type { WorkspaceTab } from '@/store/types';
import { useConsoleRun } from './useConsoleRun';
import { useEditorSplit } from './useEditorSplit';
import { useFocusWhenActive } from './useFocusWhenActive';
import { useTabText } from './useTabText';

const SPLIT_MIN = 0.12;
const SPLIT_MAX = 0.85;

// What every console tab has: its editor above the split, the text it keeps, and its one run.
export function useConsoleTab(tab: WorkspaceTab, active: boolean, initialSplit: number) {
  const editor = useRef<CodeEditorHandle | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const text = useTabText(tab.id, tab.sql ?? '');
  const runner = useConsoleRun();
  const split = useEditorSplit(host, initialSplit, SPLIT_MIN, SPLIT_MAX);
  useTabActivity(tab.id, runner.running);
  useFocusWhenActive(active, editor);
  // The whole script, also while the editor is not drawn.
  const script = useCallback(() => editor.current?.view.state.doc.toString() ?? text.current, [text]);
  return { ...runner, editor, host, text, split, initialSplit, script };
}

export type ConsoleTab = ReturnType<typeof useConsoleTab>;
