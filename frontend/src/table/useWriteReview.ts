import type { ReactNode } from 'react';
import type { ApplyResult, ChangeSet } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';

export type Review = (sessionKey: string, database: string, request: { sql?: string; changeSet?: ChangeSet | null }) => Promise<ApplyResult | null>;

// Stand-in until the shared write review is merged: a change that needs a review is refused.
export function useWriteReview(): { review: Review; modal: ReactNode } {
  const review: Review = async () => {
    useAppStore.getState().toast('error', 'Commit failed — nothing was changed', 'This connection asks for a review of every change.');
    return null;
  };
  return { review, modal: null };
}
