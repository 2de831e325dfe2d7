import { useCallback, useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DocPage } from '@/api/gen/types';
import { loadInto } from '@/lib/loadInto';
import { useReloadOnTableWrites } from '@/writes/useTableWrites';
import { anyText, EMPTY_QUERY, PAGE_SIZE, trimQuery, type QueryTexts } from './collectionModel';

interface Source {
  key: string;
  database: string;
  collection: string;
  // Only the documents view loads pages, and only while connected.
  loads: boolean;
  // Resolves false when staged edits must stay, which keeps the page shown.
  guard: () => Promise<boolean>;
  hasEdits: () => boolean;
}

// The page of documents shown: the query being typed, the one applied, and which page of it.
export function useCollectionQuery({ key, database, collection, loads, guard, hasEdits }: Source) {
  const [page, setPage] = useState<DocPage | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pageIndex, setPageIndex] = useState(0);
  const [draft, setDraft] = useState<QueryTexts>(EMPTY_QUERY);
  const [applied, setApplied] = useState<QueryTexts>(EMPTY_QUERY);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    if (!loads) return;
    const call = ClientService.GetDocuments(key, database, {
      collection,
      filter: applied.filter,
      sort: applied.sort,
      projection: applied.projection,
      skip: pageIndex * PAGE_SIZE,
      limit: PAGE_SIZE,
    });
    return loadInto(call, setLoading, setError, setPage);
  }, [loads, key, database, collection, pageIndex, applied, reload]);

  const reloadNow = useCallback(() => setReload((n) => n + 1), []);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const apply = useCallback(async () => {
    if (!(await guard())) return;
    setPageIndex(0);
    setApplied(trimQuery(draftRef.current));
    reloadNow();
  }, [guard, reloadNow]);
  const refresh = useCallback(async () => {
    if (await guard()) reloadNow();
  }, [guard, reloadNow]);
  useReloadOnTableWrites(key, collection, hasEdits, reloadNow);
  const clear = async () => {
    setDraft(EMPTY_QUERY);
    if (!anyText(applied) || !(await guard())) return;
    setApplied(EMPTY_QUERY);
    setPageIndex(0);
    reloadNow();
  };
  const turnPage = async (delta: number) => {
    if (await guard()) setPageIndex((i) => Math.max(0, i + delta));
  };

  return { page, loading, error, pageIndex, draft, setDraft, applied, reload, reloadNow, apply, refresh, clear, turnPage };
}
