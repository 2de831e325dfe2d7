import type { Connection } from '@/api/gen/types';
import { engineLabels } from '@/lib/constants';
import { foldCase, splitFields, trimUnicodeSpace } from '@/lib/unicode';

// The typed confirmation of the delete dialog, folded exactly as the service folds it
// (Unicode simple case folding, Unicode white space), so the dialog never enables a
// Delete that the service then refuses.

export function normalizeConfirmation(text: string): string {
  return foldCase(splitFields(text).join(' '));
}

export interface Phrases {
  phrase: string;
  database: string | null; // also accepted for a single connection
}

export function confirmationPhrases(connections: Pick<Connection, 'name' | 'database'>[]): Phrases {
  if (connections.length !== 1) return { phrase: `delete ${connections.length} connections`, database: null };
  const name = trimUnicodeSpace(connections[0].name);
  const database = trimUnicodeSpace(connections[0].database ?? '');
  const accept = database !== '' && foldCase(database) !== foldCase(name);
  return { phrase: name, database: accept ? database : null };
}

export function confirmationMatches(connections: Pick<Connection, 'name' | 'database'>[], typed: string): boolean {
  const t = normalizeConfirmation(typed);
  if (!t || connections.length === 0) return false;
  const { phrase, database } = confirmationPhrases(connections);
  return t === normalizeConfirmation(phrase) || (database !== null && t === normalizeConfirmation(database));
}

export function deleteTargetSummary(c: Connection): string {
  const label = engineLabels[c.kind] ?? c.kind;
  let target: string;
  if (c.kind === 'sqlite' || c.kind === 'duckdb') target = c.filePath || (c.kind === 'sqlite' ? 'SQLite file' : 'in-memory');
  else {
    target = c.host ? (c.port ? `${c.host}:${c.port}` : c.host) : '';
    if (c.database) target = target ? `${target}/${c.database}` : c.database;
  }
  return target ? `${label} · ${target}` : label;
}
