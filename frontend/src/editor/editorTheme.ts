import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import type { ResolvedTheme } from '@/lib/theme';

interface Palette {
  keyword: string;
  string: string;
  number: string;
  type: string;
  comment: string;
  special: string;
  punct: string;
  name: string;
  selection: string;
  bracket: string;
  activeLine: string;
  gutter: string;
  search: string;
  searchSelected: string;
}

const palettes: Record<ResolvedTheme, Palette> = {
  dark: {
    keyword: '#c4b5fd',
    string: '#86efac',
    number: '#fdba74',
    type: '#93c5fd',
    comment: '#6b7385',
    special: '#fde68a',
    punct: '#9aa1ae',
    name: '#e2e5eb',
    selection: '#7c86ff40',
    bracket: '#7c86ff38',
    activeLine: '#ffffff06',
    gutter: '#5d6575',
    search: '#fbbf2433',
    searchSelected: '#fbbf2466',
  },
  light: {
    keyword: '#6d28d9',
    string: '#0f766e',
    number: '#c2410c',
    type: '#1d4ed8',
    comment: '#8a92a3',
    special: '#a16207',
    punct: '#6b7280',
    name: '#1f2430',
    selection: '#5560e833',
    bracket: '#5560e82e',
    activeLine: '#0f172a06',
    gutter: '#9aa1ae',
    search: '#f59e0b33',
    searchSelected: '#f59e0b66',
  },
};

function highlight(p: Palette) {
  return HighlightStyle.define([
    { tag: [t.keyword, t.operatorKeyword, t.modifier, t.controlKeyword, t.definitionKeyword], color: p.keyword, fontWeight: '600' },
    { tag: [t.string, t.special(t.string), t.regexp], color: p.string },
    { tag: [t.number, t.bool, t.null, t.atom], color: p.number },
    { tag: [t.typeName, t.standard(t.name), t.className, t.function(t.variableName)], color: p.type },
    { tag: [t.comment, t.lineComment, t.blockComment], color: p.comment, fontStyle: 'italic' },
    { tag: [t.special(t.name), t.variableName, t.labelName, t.self], color: p.special },
    { tag: [t.operator, t.punctuation, t.separator, t.bracket, t.paren, t.squareBracket, t.brace], color: p.punct },
    { tag: [t.name, t.propertyName, t.attributeName], color: p.name },
  ]);
}

function base(p: Palette, dark: boolean) {
  return EditorView.theme(
    {
      '&': { backgroundColor: 'transparent', color: 'var(--color-fg)', height: '100%', fontSize: '12.5px' },
      '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '19px' },
      '.cm-content': { caretColor: 'var(--color-accent)' },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--color-accent)', borderLeftWidth: '2px' },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': { backgroundColor: p.selection },
      '&.cm-focused .cm-matchingBracket': { backgroundColor: p.bracket, outline: 'none' },
      '.cm-activeLine': { backgroundColor: p.activeLine },
      '.cm-activeLineGutter': { backgroundColor: p.activeLine, color: 'var(--color-fg-muted)' },
      '.cm-gutters': { backgroundColor: 'transparent', border: 'none', color: p.gutter },
      '.cm-lineNumbers .cm-gutterElement': { minWidth: '32px', fontVariantNumeric: 'tabular-nums', padding: '0 8px 0 6px' },
      '.cm-searchMatch': { backgroundColor: p.search, outline: 'none' },
      '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: p.searchSelected },
      '.cm-selectionMatch': { backgroundColor: p.bracket },
      '.cm-placeholder': { color: 'var(--color-fg-faint)' },
      '.cm-tooltip': { backgroundColor: 'var(--color-panel)', border: 'none', boxShadow: 'var(--shadow-pop)', borderRadius: '8px' },
      '.cm-tooltip.cm-tooltip-autocomplete > ul': { fontFamily: 'var(--font-mono)', fontSize: '12px', maxHeight: '16lh', padding: '3px' },
      '.cm-tooltip.cm-tooltip-autocomplete > ul > li': { borderRadius: '4px', padding: '1px 6px' },
      '.cm-tooltip.cm-tooltip-autocomplete > ul > li[aria-selected]': { backgroundColor: 'var(--color-accent-strong)', color: '#fff' },
      '.cm-completionDetail': { opacity: '0.65', marginLeft: '8px' },
      '.cm-panels': { backgroundColor: 'var(--surface-subbar)', color: 'var(--color-fg)' },
      '.cm-panels.cm-panels-top': { borderBottom: '1px solid var(--color-line-soft)' },
      '.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--color-line-soft)' },
      '.cm-textfield': { backgroundColor: 'var(--surface-input)', border: '1px solid var(--border-input)', borderRadius: '4px' },
      '.cm-button': { backgroundImage: 'none', backgroundColor: 'var(--color-raised)', border: '1px solid var(--color-line)', borderRadius: '4px' },
    },
    { dark },
  );
}

export function editorTheme(theme: ResolvedTheme): Extension {
  const p = palettes[theme];
  return [base(p, theme === 'dark'), syntaxHighlighting(highlight(p))];
}

// One-line inputs: compact, scrolling sideways without a visible bar.
export const singleLineTheme = EditorView.theme({
  '&': { fontSize: '12px' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '20px', overflowX: 'auto', overflowY: 'hidden', scrollbarWidth: 'none' },
  '.cm-scroller::-webkit-scrollbar': { display: 'none' },
  '.cm-content': { padding: '3px 6px' },
  '.cm-line': { padding: '0' },
});
