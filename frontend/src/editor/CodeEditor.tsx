import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentLess, indentMore, redo } from '@codemirror/commands';
import { bracketMatching, indentOnInput } from '@codemirror/language';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { Compartment, EditorState, Prec, type Extension } from '@codemirror/state';
import {
  crosshairCursor,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  placeholder as placeholderExt,
  rectangularSelection,
} from '@codemirror/view';
import { useEffect, useRef, type MutableRefObject } from 'react';
import type { Completion } from '@/api/gen/types';
import { useResolvedTheme } from '@/lib/theme';
import { cx } from '@/ui/cx';
import { languageExtension, type EditorDialect, type RedisCommandInfo } from './editorLanguage';
import { editorTheme, singleLineTheme } from './editorTheme';
import { errorMarkField, errorMarkTheme } from './errorMark';

export interface CodeEditorHandle {
  view: EditorView;
}

export interface CodeEditorProps {
  value: string;
  dialect: EditorDialect;
  completion?: Completion | null;
  collections?: string[];
  redisCommands?: readonly RedisCommandInfo[] | PromiseLike<readonly RedisCommandInfo[]>;
  readOnly?: boolean;
  controlled?: boolean;
  singleLine?: boolean;
  autoFocus?: boolean;
  placeholder?: string;
  lineNumbers?: boolean;
  onChange?: (text: string) => void;
  onRun?: (view: EditorView) => void;
  onRunAll?: (view: EditorView) => void;
  handleRef?: MutableRefObject<CodeEditorHandle | null>;
  className?: string;
}

// Pasted or typed line breaks in a one-line input become single spaces.
const joinLines = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged) return tr;
  let multiline = false;
  tr.changes.iterChanges((_fa, _ta, _fb, _tb, inserted) => {
    if (inserted.lines > 1) multiline = true;
  });
  if (!multiline) return tr;
  const text = tr.newDoc.toString().replace(/[\r\n]+/g, ' ');
  return [tr, { changes: { from: 0, to: tr.newDoc.length, insert: text }, sequential: true }];
});

export function CodeEditor(props: CodeEditorProps) {
  const {
    value,
    dialect,
    completion,
    collections,
    redisCommands,
    readOnly = false,
    controlled = false,
    singleLine = false,
    autoFocus = false,
    placeholder,
    lineNumbers: showLineNumbers = true,
    handleRef,
    className,
  } = props;
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const theme = useResolvedTheme();
  const latest = useRef(props);
  latest.current = props;
  const compartments = useRef({ language: new Compartment(), readOnly: new Compartment(), theme: new Compartment() });
  // The view is made once, from the first props; later changes reconfigure it below.
  const first = useRef({ value, readOnly, singleLine, autoFocus, placeholder, showLineNumbers, handleRef, theme });

  useEffect(() => {
    const { value, readOnly, singleLine, autoFocus, placeholder, showLineNumbers, handleRef, theme } = first.current;
    const c = compartments.current;
    const runKeys = Prec.highest(
      keymap.of([
        { key: 'Mod-Enter', run: (v) => (latest.current.onRun?.(v), true) },
        { key: 'Shift-Mod-Enter', run: (v) => (latest.current.onRunAll?.(v), true) },
        ...(singleLine ? [{ key: 'Enter', run: (v: EditorView) => (latest.current.onRun?.(v), true) }] : []),
      ]),
    );
    const extensions: Extension[] = [
      runKeys,
      singleLine ? joinLines : [],
      showLineNumbers && !singleLine ? [lineNumbers(), highlightActiveLineGutter()] : [],
      highlightSpecialChars(),
      history(),
      drawSelection(),
      dropCursor(),
      EditorState.allowMultipleSelections.of(true),
      indentOnInput(),
      bracketMatching(),
      closeBrackets(),
      autocompletion({ activateOnTyping: true, icons: true }),
      rectangularSelection(),
      crosshairCursor(),
      singleLine ? [] : highlightActiveLine(),
      highlightSelectionMatches(),
      singleLine ? [] : [errorMarkField, errorMarkTheme],
      keymap.of([
        ...closeBracketsKeymap,
        ...defaultKeymap,
        ...searchKeymap,
        // Ctrl+Y opens the query history; redo stays on Ctrl+Shift+Z.
        ...historyKeymap.filter((b) => b.key !== 'Mod-y'),
        { key: 'Mod-Shift-z', run: redo, preventDefault: true },
        ...completionKeymap,
        ...(singleLine ? [] : [{ key: 'Tab', run: indentMore }, { key: 'Shift-Tab', run: indentLess }]),
      ]),
      c.language.of(languageExtension(latest.current)),
      c.readOnly.of(readOnlyExtension(readOnly)),
      placeholder ? placeholderExt(placeholder) : [],
      c.theme.of(editorTheme(theme)),
      singleLine ? singleLineTheme : EditorView.lineWrapping,
      EditorView.updateListener.of((u) => {
        if (u.docChanged) latest.current.onChange?.(u.state.doc.toString());
      }),
    ];
    const view = new EditorView({ parent: host.current!, state: EditorState.create({ doc: value, extensions }) });
    viewRef.current = view;
    if (handleRef) handleRef.current = { view };
    let frame = 0;
    if (autoFocus) frame = requestAnimationFrame(() => view.focus());
    return () => {
      cancelAnimationFrame(frame);
      view.destroy();
      viewRef.current = null;
      if (handleRef) handleRef.current = null;
    };
  }, []);

  useEffect(() => {
    viewRef.current?.dispatch({
      effects: compartments.current.language.reconfigure(languageExtension({ dialect, completion, collections, redisCommands })),
    });
  }, [dialect, completion, collections, redisCommands]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: compartments.current.readOnly.reconfigure(readOnlyExtension(readOnly)) });
  }, [readOnly]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: compartments.current.theme.reconfigure(editorTheme(theme)) });
  }, [theme]);

  useEffect(() => {
    const view = viewRef.current;
    if (!view || !(readOnly || controlled || singleLine)) return;
    if (view.state.doc.toString() === value) return;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: value } });
  }, [value, readOnly, controlled, singleLine]);

  return <div ref={host} data-code-editor="" className={cx('min-h-0 min-w-0', className)} />;
}

function readOnlyExtension(readOnly: boolean): Extension {
  return [EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)];
}
