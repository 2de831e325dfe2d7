// The place of a statement's error in the editor: a wavy underline from the reported
// position to the end of the word there, gone at the next edit or run.
import { StateEffect, StateField, type EditorState } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';

export const setErrorMark = StateEffect.define<number | null>();

const mark = Decoration.mark({ class: 'cm-error-mark', attributes: { 'data-error-mark': '' } });

function markAt(state: EditorState, pos: number): DecorationSet {
  const at = Math.max(0, Math.min(pos, state.doc.length));
  const line = state.doc.lineAt(at);
  let end = at;
  while (end < line.to && /[\w$]/.test(state.doc.sliceString(end, end + 1))) end++;
  if (end === at) end = Math.min(at + 1, line.to);
  // An error at the end of a line (a statement cut short) marks its last character.
  if (end === at && at > line.from) return Decoration.set([mark.range(at - 1, at)]);
  return end > at ? Decoration.set([mark.range(at, end)]) : Decoration.none;
}

export const errorMarkField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const e of tr.effects) if (e.is(setErrorMark)) return e.value === null ? Decoration.none : markAt(tr.state, e.value);
    return tr.docChanged ? Decoration.none : marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

export const errorMarkTheme = EditorView.baseTheme({
  '.cm-error-mark': { textDecoration: 'underline wavy #f43f5e', textUnderlineOffset: '3px', backgroundColor: 'rgba(244, 63, 94, 0.16)' },
});

// Marks the error at pos, scrolled into view; null takes the mark away.
export function markError(view: EditorView, pos: number | null) {
  view.dispatch({ effects: pos === null ? setErrorMark.of(null) : [setErrorMark.of(pos), EditorView.scrollIntoView(pos, { y: 'nearest' })] });
}
