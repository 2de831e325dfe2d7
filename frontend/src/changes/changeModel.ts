import type { ChangeEntry } from '@/api/gen/types';

const pad = (n: number) => String(n).padStart(2, '0');

export function changeTime(ms: number, now = new Date()): string {
  const d = new Date(ms);
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  if (today) return time;
  return `${d.toLocaleString('en-US', { month: 'short' })} ${d.getDate()} ${time}`;
}

export function revertTitle(entry: ChangeEntry, loaded: readonly ChangeEntry[]): string {
  const undone = loaded.find((e) => e.id === entry.revertOf);
  return undone ? `Revert of “${undone.summary}”` : `Revert of #${entry.revertOf}`;
}

export function changeTitle(entry: ChangeEntry, loaded: readonly ChangeEntry[]): string {
  if (entry.source === 'revert') return revertTitle(entry, loaded);
  return entry.summary || 'Change';
}

export function matchesChange(entry: ChangeEntry, loaded: readonly ChangeEntry[], filter: string): boolean {
  const t = filter.trim().toLowerCase();
  if (!t) return true;
  return [changeTitle(entry, loaded), entry.source, entry.database, entry.status, `#${entry.id}`].some((f) => f.toLowerCase().includes(t));
}

export interface StatusGlyph {
  mark: string;
  tone: string;
  tooltip: string;
}

export function statusGlyph(e: Pick<ChangeEntry, 'status' | 'source' | 'undoable'>): StatusGlyph {
  if (e.status === 'failed') return { mark: '✕', tone: 'text-rose-400', tooltip: 'Failed — nothing was changed' };
  if (e.source === 'revert') return { mark: '↺', tone: 'text-sky-400', tooltip: 'Revert' };
  if (e.status === 'reverted') return { mark: '●', tone: 'text-fg-faint', tooltip: 'Reverted' };
  if (e.undoable) return { mark: '●', tone: 'text-emerald-400', tooltip: 'Applied · can undo' };
  return { mark: '○', tone: 'text-amber-400', tooltip: "Applied · can't undo" };
}

export const canRevert = (e: ChangeEntry) => e.status === 'applied' && e.undoable && e.source !== 'revert';

// Height of the read-only SQL viewer of an entry.
export function sqlViewerHeight(text: string): number {
  const lines = text.split('\n').length;
  return Math.min(220, 19 * Math.max(2, Math.ceil(text.length / 110) + lines) + 12);
}
