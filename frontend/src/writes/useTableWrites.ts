import { useEffect, useRef } from 'react';
import type { ApplyResult } from '@/api/gen/types';
import { tableVersionKey } from '@/store/sessionSlice';
import { useAppStore } from '@/store/appStore';

// The tables, collections or keys an applied write changed.
export function changedTables(result: Pick<ApplyResult, 'statements'> | null | undefined): string[] {
  return [...new Set((result?.statements ?? []).map((s) => s.table).filter((t) => !!t))];
}

// Calls reload when a write applied elsewhere (a revert or a reviewed apply) changed the
// table, unless the tab holds edits of its own: those stay, and their commit refuses rows
// changed since they were loaded.
export function useReloadOnTableWrites(sessionKey: string, table: string, hasEdits: () => boolean, reload: () => void) {
  const version = useAppStore((s) => s.tableVersion[tableVersionKey(sessionKey, table)] ?? 0);
  const seen = useRef(version);
  const handlers = useRef({ hasEdits, reload });
  handlers.current = { hasEdits, reload };
  useEffect(() => {
    if (seen.current === version) return;
    seen.current = version;
    if (!handlers.current.hasEdits()) handlers.current.reload();
  }, [version]);
}
