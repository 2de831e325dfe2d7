import { create } from 'zustand';
import { EngineService } from '@/api/gen';
import { on } from '@/bridge';
import { EVENTS } from '@/lib/constants';

// Questions the back end puts to this page while one of its calls waits: headless, the file
// dialogs and the account password are shown here and answered through AnswerPage.

export interface PathFilter {
  name: string;
  patterns: string[];
}

export interface PathAsk {
  id: number;
  kind: 'path';
  mode: 'open' | 'save';
  title: string;
  name: string; // suggested file name (save)
  folder: string; // where a relative path starts
  filters: PathFilter[];
  notice?: string; // why the last answer was not taken
  typed?: string; // the last answer, shown again with the notice
}

export interface PasswordAsk {
  id: number;
  kind: 'password';
  reason: string;
  user: string;
  notice?: string;
}

export type PageAsk = PathAsk | PasswordAsk;

interface PageAskState {
  asks: PageAsk[]; // oldest first; the first one is shown
}

export const usePageAsks = create<PageAskState>(() => ({ asks: [] }));

function isAsk(d: unknown): d is PageAsk {
  if (!d || typeof d !== 'object') return false;
  const a = d as Record<string, unknown>;
  return typeof a.id === 'number' && (a.kind === 'path' || a.kind === 'password');
}

function drop(id: number) {
  usePageAsks.setState((s) => ({ asks: s.asks.filter((a) => a.id !== id) }));
}

// Starts listening; returns the function that stops it.
export function listenForPageAsks(): () => void {
  const offs = [
    on(EVENTS.pageAsk, (d) => {
      if (isAsk(d)) usePageAsks.setState((s) => ({ asks: [...s.asks.filter((a) => a.id !== d.id), d] }));
    }),
    on(EVENTS.pageAskEnd, (d) => {
      const id = (d as { id?: unknown } | null)?.id;
      if (typeof id === 'number') drop(id);
    }),
  ];
  return () => offs.forEach((off) => off());
}

// Answers a question (null: cancelled) and takes it off the screen. A question whose call
// has ended meanwhile is refused by the back end; there is nothing left to do then.
export function answerPageAsk(id: number, answer: string | null): void {
  drop(id);
  void EngineService.AnswerPage(id, answer).catch(() => {});
}

// The path the field starts with: the suggested folder and, to save, the suggested name.
export function initialPath(ask: PathAsk): string {
  if (ask.typed !== undefined) return ask.typed;
  const folder = ask.folder.endsWith('/') ? ask.folder : `${ask.folder}/`;
  return ask.mode === 'save' ? folder + ask.name : folder;
}

// "CSV Files (*.csv, *.tsv)".
export function filterLabel(filters: PathFilter[]): string {
  return filters.map((f) => `${f.name} (${f.patterns.join(', ')})`).join(' or ');
}
