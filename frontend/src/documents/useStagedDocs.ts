import { useCallback, useRef, useState } from 'react';
import { confirmDiscard } from '@/writes/confirmDiscard';
import { NO_EDITS, pendingCount, type DocStaged } from './docEdits';

// The document edits staged on the loaded page and whether the panel is editing one; guard
// asks before anything that loads other rows drops them.
export function useStagedDocs() {
  const [staged, setStaged] = useState<DocStaged>(NO_EDITS);
  const [editing, setEditing] = useState(false);
  const pending = pendingCount(staged);
  const pendingRef = useRef(pending);
  pendingRef.current = pending;

  const discard = useCallback(() => {
    setStaged(NO_EDITS);
    setEditing(false);
  }, []);
  const guard = useCallback(async (): Promise<boolean> => {
    if (pendingRef.current === 0) return true;
    const ok = await confirmDiscard(pendingRef.current);
    if (ok) discard();
    return ok;
  }, [discard]);

  return { staged, setStaged, editing, setEditing, pending, pendingRef, discard, guard };
}
