import type { EditorView } from '@codemirror/view';
import type { CodeEditorHandle } from '@/editor/CodeEditor';

// Appends text at the end of the editor, after `gap` unless the text there ends a line,
// selected and focused.
export function appendToEditor(editor: CodeEditorHandle | null, text: string, gap = '\n\n') {
  const view = editor?.view;
  if (!view) return;
  const doc = view.state.doc.toString();
  const sep = doc === '' || doc.endsWith('\n') ? '' : gap;
  const from = doc.length + sep.length;
  view.dispatch({ changes: { from: doc.length, insert: sep + text }, selection: { anchor: from, head: from + text.length } });
  view.focus();
}

// Selects what is about to run for a frame, so the user sees it, then puts the cursor back.
export function flashRange(view: EditorView, from: number, to: number) {
  const head = view.state.selection.main.head;
  view.dispatch({ selection: { anchor: from, head: to } });
  requestAnimationFrame(() => view.dispatch({ selection: { anchor: head } }));
}

// The selected text, or else the piece `at` finds around the cursor (flashed when asked).
export function selectionOr(
  view: EditorView,
  at: (doc: string, head: number) => { text: string; from: number; to: number } | null,
  flash: boolean,
): { text: string; from: number } {
  const sel = view.state.selection.main;
  if (!sel.empty) return { text: view.state.sliceDoc(sel.from, sel.to), from: sel.from };
  const piece = at(view.state.doc.toString(), sel.head);
  if (!piece) return { text: '', from: 0 };
  if (flash) flashRange(view, piece.from, piece.to);
  return { text: piece.text, from: piece.from };
}
