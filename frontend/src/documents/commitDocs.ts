// Committing the staged edits of a collection page: at once on an open connection, through
// the write review otherwise. A reply whose statements carry an error is a failure even
// though the call itself succeeded.
import * as ClientService from '@/api/gen/ClientService';
import type { DocPage } from '@/api/gen/types';
import { errorMessage, needsPreview } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import type { ReviewDocs } from '@/writes/useWritePreview';
import { buildDocChangeSet, savedDetail, type DocStaged } from './docEdits';

export interface CommitInput {
  key: string;
  database: string;
  collection: string;
  page: DocPage;
  staged: DocStaged;
  reviewDocs: ReviewDocs;
}

interface Outcome {
  statement: string;
  rowsAffected: number;
  error: string;
}

// The toast title of a failed statement: only a first statement, or a rolled-back
// transaction, leaves the collection as it was.
export function failureTitle(results: readonly Outcome[], failed: number): string {
  const before = results.slice(0, failed).some((r) => !r.error);
  const rolledBack = results[failed].error.includes('Nothing was changed');
  return before && !rolledBack ? 'Save failed' : 'Save failed — nothing was changed';
}

// True when the edits were saved and may be dropped; false when they stay staged.
export async function commitDocs({ key, database, collection, page, staged, reviewDocs }: CommitInput): Promise<boolean> {
  const store = useAppStore.getState();
  const changeSet = buildDocChangeSet(page, collection, staged);
  const reshapes = changeSet.inserts.length + changeSet.deletes.length;
  let results: Outcome[];
  let affected: number;
  try {
    try {
      const reply = await ClientService.CommitDocChanges(key, database, changeSet);
      results = reply.results ?? [];
      affected = results.reduce((n, r) => n + r.rowsAffected, 0);
      store.bumpChanges(key);
    } catch (err) {
      if (!needsPreview(err)) throw err;
      const applied = await reviewDocs(key, database, { script: '', changeSet });
      if (!applied) return false;
      results = applied.results ?? [];
      affected = (applied.statements ?? []).reduce((n, s) => n + s.rowsAffected, 0);
    }
  } catch (err) {
    store.toast('error', 'Save failed — nothing was changed', errorMessage(err));
    return false;
  }
  const failed = results.findIndex((r) => r.error);
  if (failed >= 0) {
    store.toast('error', failureTitle(results, failed), results[failed].error);
    if (failed > 0) void store.loadTables(key);
    return false;
  }
  store.toast('success', 'Saved', savedDetail(affected));
  if (reshapes > 0) void store.loadTables(key);
  return true;
}
