import { CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { keywordCompletionSource, sql } from '@codemirror/lang-sql';
import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { sqlDialectOf } from './editorLanguage';

// The keywords offered after typing the start of a word.
function offered(dialect: string, typed: string): string[] {
  const d = sqlDialectOf(dialect);
  const state = EditorState.create({ doc: typed, extensions: sql({ dialect: d }) });
  const result = keywordCompletionSource(d)(new CompletionContext(state, typed.length, true)) as CompletionResult | null;
  return (result?.options ?? []).map((o) => o.label).filter((l) => l.startsWith(typed));
}

describe('SQL completion words by engine', () => {
  it.each([
    ['print_strict', [], ['print_strict_params']],
    ['summar', ['summarize'], []],
    ['qualif', ['qualify'], []],
    ['piv', ['pivot'], []],
    ['pg_excep', [], ['pg_exception_context']],
    ['selec', ['select'], ['select']],
  ])('DuckDB after %j offers %j and not what only PostgreSQL has', (typed, duckdb, postgresOnly) => {
    const words = offered('duckdb', typed);
    for (const w of duckdb) expect(words).toContain(w);
    for (const w of postgresOnly) {
      if (!duckdb.includes(w)) expect(words).not.toContain(w);
      expect(offered('postgres', typed)).toContain(w);
    }
  });
});
