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

const APPLIED_BEFORE = 'The statements before this one were applied';

// The toast title of a failed commit: on a server without transactions the statements before
// the failed one stay applied, and the title must not say that nothing changed.
export function failureTitle(message: string, appliedBefore = false): string {
  const partial = appliedBefore ? !message.includes('Nothing was changed') : message.includes(APPLIED_BEFORE);
  return partial ? 'Save failed' : 'Save failed — nothing was changed';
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
    const message = errorMessage(err);
    store.toast('error', failureTitle(message), message);
    if (message.includes(APPLIED_BEFORE)) void store.loadTables(key);
    return false;
  }
  const failed = results.findIndex((r) => r.error);
  if (failed >= 0) {
    const appliedBefore = results.slice(0, failed).some((r) => !r.error);
    store.toast('error', failureTitle(results[failed].error, appliedBefore), results[failed].error);
    if (appliedBefore) void store.loadTables(key);
    return false;
  }
  store.toast('success', 'Saved', savedDetail(affected));
  if (reshapes > 0) void store.loadTables(key);
  return true;
}
