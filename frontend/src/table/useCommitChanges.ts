import { useCallback, useRef, useState, type RefObject } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { TableData } from '@/api/gen/types';
import { errorMessage, needsPreview } from '@/lib/errors';
import { formatDuration } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { plural } from '@/store/slice';
import type { WritePreview } from '@/writes/useWritePreview';
import { buildChangeSet, EMPTY_STAGED, type Staged } from './stagedEdits';
import type { TableAddress } from './useTablePage';

interface CommitInput {
  at: TableAddress;
  data: TableData | null;
  staged: Staged;
  setStaged: (s: Staged) => void;
  pending: RefObject<number>;
  reloadNow: () => void;
  review: WritePreview['review'];
}

// Committing the staged edits, and the preview of the statements a commit would run.
export function useCommitChanges({ at, data, staged, setStaged, pending, reloadNow, review }: CommitInput) {
  const { key, database, schema, table } = at;
  const [committing, setCommitting] = useState(false);
  const [previewSql, setPreviewSql] = useState<string | null>(null);

  // Straight through on an open connection, through the review otherwise.
  const committingRef = useRef(false);
  const commit = useCallback(async () => {
    if (!data || pending.current === 0 || committingRef.current) return;
    const changeSet = buildChangeSet(data, schema, table, staged);
    const n = pending.current;
    const store = useAppStore.getState();
    setPreviewSql(null);
    committingRef.current = true;
    setCommitting(true);
    try {
      let rowsAffected: number;
      let duration: number;
      try {
        const res = await ClientService.CommitChanges(key, database, changeSet);
        rowsAffected = res.result.rowsAffected;
        duration = res.result.durationMs;
        store.bumpChanges(key);
      } catch (err) {
        if (!needsPreview(err)) throw err;
        const applied = await review(key, database, { sql: '', changeSet });
        if (!applied) return;
        rowsAffected = (applied.statements ?? []).reduce((a, s) => a + s.rowsAffected, 0);
        duration = applied.durationMs;
      }
      store.toast('success', `Committed ${n} change${plural(n)}`, `${rowsAffected} row${plural(rowsAffected)} affected · ${formatDuration(duration)}`);
      setStaged(EMPTY_STAGED);
      reloadNow();
    } catch (err) {
      store.toast('error', 'Commit failed — nothing was changed', errorMessage(err));
    } finally {
      committingRef.current = false;
      setCommitting(false);
    }
  }, [data, schema, table, staged, key, database, review, pending, setStaged, reloadNow]);

  const previewChanges = useCallback(async () => {
    if (!data || pending.current === 0) return;
    try {
      const statements = await ClientService.PreviewChanges(key, database, buildChangeSet(data, schema, table, staged));
      setPreviewSql((statements ?? []).map((s) => `${s};`).join('\n'));
    } catch (err) {
      useAppStore.getState().toast('error', 'Cannot build changes', errorMessage(err));
    }
  }, [data, key, database, schema, table, staged, pending]);

  const closePreview = useCallback(() => setPreviewSql(null), []);
  return { committing, previewSql, commit, previewChanges, closePreview };
}
