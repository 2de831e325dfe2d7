import type { DocResult } from '@/api/gen/types';
import { formatCount, formatDuration } from '@/lib/format';

const docs = (n: number) => `${formatCount(n)} document${n === 1 ? '' : 's'}`;

// The result a run shows first: the last with a page or a value, else the last.
export function firstShown(results: DocResult[]): number {
  for (let i = results.length - 1; i >= 0; i--) {
    if (results[i].page || results[i].value) return i;
  }
  return Math.max(0, results.length - 1);
}

// The status-bar line of a result (without its icon); null for a failed one.
export function shellSummary(result: DocResult, count: number, totalMs: number): string | null {
  if (result.error) return null;
  let text: string;
  if (result.page) {
    const n = result.page.rows?.length ?? 0;
    text = docs(n) + (result.page.hasMore ? ` (first ${formatCount(n)} shown)` : '');
  } else if (!result.value) {
    text = `${docs(result.rowsAffected)} affected`;
  } else {
    text = 'Result';
  }
  text += ` · ${formatDuration(count > 1 ? totalMs : result.durationMs)}`;
  if (count > 1) text += ` · ${formatCount(count)} statements`;
  return text;
}

export function affectedText(result: DocResult): string {
  return `${docs(result.rowsAffected)} affected`;
}
