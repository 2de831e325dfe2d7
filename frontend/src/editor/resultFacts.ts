import type { QueryResult } from '@/api/gen/types';
import { formatCount, formatDuration } from '@/lib/format';

// The result shown after a run: the first that failed, else the last one with rows, else the
// last one.
export function shownResultIndex(results: readonly QueryResult[]): number {
  const failed = results.findIndex((r) => !!r.error);
  if (failed >= 0) return failed;
  for (let i = results.length - 1; i >= 0; i--) if (results[i].hasRows) return i;
  return Math.max(0, results.length - 1);
}

// A successful run that changed the schema makes the sidebar reload.
// A statement that ran and changed the schema, also when a later one of the run failed (its
// tables are there all the same).
export function changedSchema(results: readonly QueryResult[]): boolean {
  return results.some((r) => !r.error && !r.hasRows && /^\s*(create|alter|drop|rename|truncate)\b/i.test(r.command || r.statement));
}

// The statement's first word after any comments ("select" of a SELECT that failed, whose
// result names no command).
export function leadingKeyword(statement: string): string {
  const rest = statement.replace(/^(?:\s+|--[^\n]*(?:\n|$)|\/\*[\s\S]*?\*\/)*/, '');
  return /^[A-Za-z]+/.exec(rest)?.[0] ?? '';
}

export function resultButtonLabel(index: number, r: QueryResult): string {
  return `${index + 1}·${(r.command || leadingKeyword(r.statement) || 'SQL').toUpperCase()}`;
}

// The server's error position ("POSITION: 12", counted in characters from 1 at the
// statement's start) as an offset into the statement.
export function errorOffset(error: string): number | null {
  const m = /(?:^|\n)POSITION: (\d+)\s*$/m.exec(error);
  return m && Number(m[1]) >= 1 ? Number(m[1]) - 1 : null;
}

// Where each result's statement starts in the text that was run: each is looked for after
// the one before; -1 when it is not found as it is (parameters bound into it, say).
export function statementStarts(text: string, results: readonly QueryResult[]): number[] {
  let from = 0;
  return results.map((r) => {
    const at = r.statement ? text.indexOf(r.statement, from) : -1;
    if (at >= 0) from = at + r.statement.length;
    return at;
  });
}

const plural = (n: number, word: string) => `${formatCount(n)} ${word}${n === 1 ? '' : 's'}`;

// The results bar's summary of the shown result.
export function resultSummary(r: QueryResult, total: { count: number; durationMs: number }): string {
  const parts: string[] = [];
  if (r.error) parts.push('Failed');
  else if (r.hasRows) {
    parts.push(plural(r.rows.length, 'row') + (r.truncated ? ` (first ${formatCount(r.rows.length)} shown)` : ''));
  } else parts.push(`${formatCount(r.rowsAffected)} affected`);
  parts.push(formatDuration(total.count > 1 ? total.durationMs : r.durationMs));
  let text = parts.join(' · ');
  if (total.count > 1) text += ` · ${total.count} statements`;
  return text;
}

export function affectedLine(r: QueryResult): string {
  return `${(r.command || 'statement').toUpperCase()} · ${plural(r.rowsAffected, 'row')} affected`;
}

export const isExplainStatement = (statement: string) => /^\s*(explain|analyze)\b/i.test(statement);

export function editorPlaceholder(connName: string, database: string, runKey: string, runAllKey: string): string {
  return `-- ${[connName, database].filter(Boolean).join(' · ')}\n-- ${runKey} runs the statement under the cursor, ${runAllKey} runs everything`;
}
