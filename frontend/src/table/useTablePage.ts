import { useCallback, useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { SortSpec, TableData } from '@/api/gen/types';
import { CancelError } from '@/bridge';
import { errorMessage } from '@/lib/errors';
import { readStorage, writeStorage } from '@/lib/storage';
import { confirmDiscard } from '@/writes/confirmDiscard';
import { useReloadOnTableWrites } from '@/writes/useTableWrites';
import type { WorkspaceTab } from '@/store/types';
import { EMPTY_STAGED, pendingCount, type Staged } from './stagedEdits';

export const PAGE_SIZE_KEY = 'brume.pageSize';

export function readPageSize(): number {
  const n = Number(readStorage(PAGE_SIZE_KEY));
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 200;
}

// What a page load asks for: the rows shown answer one request, which may not be the latest.
const requestKey = (page: number, pageSize: number, where: string, sortJson: string, reload: number) =>
  `${page}:${pageSize}:${where}:${sortJson}:${reload}`;

export interface TableAddress {
  key: string;
  database: string;
  schema: string;
  table: string;
}

// The table screen's data: the page of rows asked for (its number, size, order and filter),
// loading it, and the edits staged on it, which anything that leaves the page asks to discard.
export function useTablePage(tab: WorkspaceTab, at: TableAddress, load: boolean) {
  const { key, database, schema, table } = at;
  const [data, setData] = useState<TableData | null>(null);
  // The request the shown rows answer, and the number of the row before its first.
  const [shown, setShown] = useState({ key: '', offset: 0 });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [pageSize, setPageSize] = useState(readPageSize);
  const [sort, setSort] = useState<SortSpec[]>([]);
  const [whereInput, setWhereInput] = useState(tab.initialWhere ?? '');
  const [where, setWhere] = useState(tab.initialWhere ?? '');
  const [reload, setReload] = useState(0);
  const [staged, setStaged] = useState<Staged>(EMPTY_STAGED);
  const pending = pendingCount(staged);

  // Page loads; a newer request cancels the one in flight.
  const sortJson = JSON.stringify(sort);
  useEffect(() => {
    if (!load) return;
    setLoading(true);
    const call = ClientService.GetTableData(key, database, { schema, table, page, pageSize, sort: JSON.parse(sortJson), where });
    call.then(
      (d) => {
        setData(d);
        setShown({ key: requestKey(page, pageSize, where, sortJson, reload), offset: page * pageSize });
        setError(null);
        setStaged(EMPTY_STAGED);
        setLoading(false);
      },
      (err) => {
        if (err instanceof CancelError) return;
        setError(errorMessage(err));
        setLoading(false);
      },
    );
    return () => call.cancel();
  }, [load, key, database, schema, table, page, pageSize, sortJson, where, reload]);

  const reloadNow = useCallback(() => setReload((n) => n + 1), []);
  // A new filter starts at the first page, loaded afresh even when the text is the same.
  const filter = useCallback((text: string) => {
    setWhereInput(text);
    setWhere(text);
    setPage(0);
    setReload((n) => n + 1);
  }, []);

  // The discard guard before anything that leaves the page.
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const guard = useCallback(async (): Promise<boolean> => {
    if (pendingRef.current === 0) return true;
    const ok = await confirmDiscard(pendingRef.current);
    if (ok) setStaged(EMPTY_STAGED);
    return ok;
  }, []);

  const applyWhere = useCallback(
    async (text: string) => {
      if (await guard()) filter(text);
    },
    [guard, filter],
  );
  const clearWhere = useCallback(async () => {
    if (where && !(await guard())) return;
    setWhereInput('');
    if (where) {
      setWhere('');
      setPage(0);
      setReload((n) => n + 1);
    }
  }, [where, guard]);

  // A reference followed into this open tab brings its WHERE.
  const nonce = tab.filterNonce;
  const seenNonce = useRef(nonce);
  useEffect(() => {
    if (nonce === seenNonce.current) return;
    seenNonce.current = nonce;
    filter(tab.initialWhere ?? '');
  }, [nonce, tab.initialWhere, filter]);

  const refresh = useCallback(async () => {
    if (await guard()) reloadNow();
  }, [guard, reloadNow]);
  useReloadOnTableWrites(key, table, () => pendingRef.current > 0, reloadNow);

  const changeSort = useCallback(
    async (next: SortSpec[]) => {
      if (!(await guard())) return;
      setSort(next);
      setPage(0);
    },
    [guard],
  );
  const changePage = useCallback(
    async (n: number) => {
      if (await guard()) setPage(n);
    },
    [guard],
  );
  const changePageSize = useCallback(
    async (n: number) => {
      if (!(await guard())) return;
      setPageSize(n);
      setPage(0);
      writeStorage(PAGE_SIZE_KEY, String(n));
    },
    [guard],
  );

  const resetKey = requestKey(page, pageSize, where, sortJson, reload);
  return {
    data,
    error,
    loading,
    // Until the rows of the latest request come, the grid shows (and numbers) those it has.
    busy: loading || shown.key !== resetKey,
    offset: shown.offset,
    page,
    pageSize,
    sort,
    where,
    whereInput,
    setWhereInput,
    resetKey,
    scrollResetKey: `${page}:${pageSize}:${where}:${sortJson}`,
    staged,
    setStaged,
    pending,
    pendingRef,
    guard,
    applyWhere,
    clearWhere,
    refresh,
    reloadNow,
    changeSort,
    changePage,
    changePageSize,
  };
}
