import { CompletionContext, type CompletionResult, type CompletionSource } from '@codemirror/autocomplete';
import { keywordCompletionSource, sql } from '@codemirror/lang-sql';
import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import type { Completion } from '@/api/gen/types';
import { languageExtension, sqlDialectOf } from './editorLanguage';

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

// Everything the editor's SQL language offers at the end of the text.
async function offeredAll(typed: string): Promise<string[]> {
  const completion = { schemas: { customers: ['id', 'city'] }, defaultSchema: 'public' } as unknown as Completion;
  const state = EditorState.create({ doc: typed, extensions: languageExtension({ dialect: 'postgres', completion }) });
  const labels: string[] = [];
  for (const source of state.languageDataAt<CompletionSource>('autocomplete', typed.length)) {
    const result = (await source(new CompletionContext(state, typed.length, true))) as CompletionResult | null;
    for (const o of result?.options ?? []) labels.push(o.label);
  }
  return labels;
}

describe('SQL completion after a qualifier', () => {
  it('offers the columns after "c." and no keywords; keywords elsewhere', async () => {
    for (const typed of ['select * from customers c where c.', 'select * from customers c where c.c']) {
      const offered = await offeredAll(typed);
      expect(offered.filter((l) => ['case', 'cross', 'cascade', 'select'].includes(l)), typed).toEqual([]);
      expect(offered, typed).toContain('city');
    }
    const plain = await offeredAll('sel');
    expect(plain).toContain('select');
  });
});
