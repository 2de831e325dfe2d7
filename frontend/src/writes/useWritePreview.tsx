import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { ApplyResult, DocChangeSet, Preview, RedisWriteRequest, WriteRequest } from '@/api/gen/types';
import { errorMessage, isAuthCancelled, isStalePreview, needsConfirmation } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { AUTH_CANCELLED_BANNER } from './previewText';
import { changedTables } from './useTableWrites';
import { WritePreviewDialog } from './WritePreviewDialog';

interface ReviewState {
  id: number;
  preview: Preview;
  busy: boolean;
  sessionKey: string;
  again: () => Promise<Preview>;
  resolve: (result: ApplyResult | null) => void;
  reject: (err: unknown) => void;
  banner: string | null;
  // The connection's name must be typed to apply (nothing can authenticate).
  typed: boolean;
}

export type Review = (sessionKey: string, database: string, request: { sql?: string; changeSet?: WriteRequest['changeSet'] }) => Promise<ApplyResult | null>;

export type ReviewDocs = (sessionKey: string, database: string, request: { script?: string; changeSet?: DocChangeSet | null }) => Promise<ApplyResult | null>;

export interface WritePreview {
  review: Review;
  reviewDocs: ReviewDocs;
  reviewRevert: (sessionKey: string, changeId: number) => Promise<ApplyResult | null>;
  reviewRedis: (sessionKey: string, database: string, request: RedisWriteRequest) => Promise<ApplyResult | null>;
  modal: ReactNode;
}

let reviewCounter = 0;

// The one review path of every write: preview, show, apply. Each review settles with the
// apply's result, with null when the user cancels, or with the apply's error.
export function useWritePreview(): WritePreview {
  const [state, setState] = useState<ReviewState | null>(null);
  // The handlers read the latest state here, so they need not be re-created with it.
  const ref = useRef<ReviewState | null>(null);
  const put = useCallback((next: ReviewState | null) => {
    ref.current = next;
    setState(next);
  }, []);
  // Only the review that is still shown may change the dialog.
  const patch = useCallback(
    (id: number, fields: Partial<ReviewState>) => {
      const cur = ref.current;
      if (cur && cur.id === id) put({ ...cur, ...fields });
    },
    [put],
  );
  const closeIf = useCallback(
    (id: number) => {
      if (ref.current?.id === id) put(null);
    },
    [put],
  );

  const start = useCallback(
    async (sessionKey: string, again: () => Promise<Preview>): Promise<ApplyResult | null> => {
      const preview = await again();
      return new Promise<ApplyResult | null>((resolve, reject) => {
        // A review replaced by a new one counts as cancelled.
        ref.current?.resolve(null);
        put({ id: ++reviewCounter, preview, busy: false, sessionKey, again, resolve, reject, banner: null, typed: false });
      });
    },
    [put],
  );

  const review = useCallback<WritePreview['review']>(
    (sessionKey, database, request) => {
      const req: WriteRequest = { sql: request.sql ?? '', changeSet: request.changeSet ?? null };
      return start(sessionKey, () => ClientService.PreviewWrite(sessionKey, database, req));
    },
    [start],
  );

  const reviewDocs = useCallback<WritePreview['reviewDocs']>(
    (sessionKey, database, request) =>
      start(sessionKey, () =>
        ClientService.PreviewDocWrite(sessionKey, database, { script: request.script ?? '', changeSet: request.changeSet ?? null }),
      ),
    [start],
  );

  const reviewRevert = useCallback<WritePreview['reviewRevert']>(
    (sessionKey, changeId) => start(sessionKey, () => ClientService.PreviewRevert(changeId)),
    [start],
  );

  const reviewRedis = useCallback<WritePreview['reviewRedis']>(
    (sessionKey, database, request) => start(sessionKey, () => ClientService.PreviewRedisWrite(sessionKey, database, request)),
    [start],
  );

  const apply = useCallback(async (confirmation?: string) => {
    const st = ref.current;
    if (!st || st.busy) return;
    const { id, sessionKey } = st;
    patch(id, { busy: true, banner: null });
    try {
      const result = await ClientService.ApplyWrite(st.preview.previewId, confirmation ?? null);
      useAppStore.getState().bumpChanges(sessionKey, changedTables(result));
      closeIf(id);
      st.resolve(result);
    } catch (err) {
      if (isAuthCancelled(err)) {
        // The same preview stays valid, so Apply can simply be pressed again.
        patch(id, { busy: false, banner: AUTH_CANCELLED_BANNER });
      } else if (needsConfirmation(err)) {
        patch(id, { busy: false, typed: true, banner: errorMessage(err) });
      } else if (isStalePreview(err)) {
        try {
          const preview = await st.again();
          patch(id, { preview, busy: false, banner: errorMessage(err) });
        } catch (againErr) {
          closeIf(id);
          st.reject(againErr);
        }
      } else {
        // A failed apply is recorded in the change log.
        useAppStore.getState().bumpChanges(sessionKey);
        closeIf(id);
        st.reject(err);
      }
    }
  }, [patch, closeIf]);

  const close = useCallback(() => {
    const st = ref.current;
    if (!st || st.busy) return;
    // The pending preview is left to expire on the server.
    put(null);
    st.resolve(null);
  }, [put]);

  // A screen that goes away while a review is open ends it as cancelled.
  useEffect(
    () => () => {
      const st = ref.current;
      ref.current = null;
      st?.resolve(null);
    },
    [],
  );

  const modal = state ? (
    <WritePreviewDialog preview={state.preview} busy={state.busy} banner={state.banner} typed={state.typed} onApply={apply} onClose={close} />
  ) : null;

  return { review, reviewDocs, reviewRevert, reviewRedis, modal };
}
