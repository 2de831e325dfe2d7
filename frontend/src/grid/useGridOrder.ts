import { useCallback, useMemo, useState, type RefObject } from 'react';
import { getCoreRowModel, getSortedRowModel, useReactTable, type ColumnDef, type SortingState } from '@tanstack/react-table';
import type { Column } from '@/api/gen/types';
import { compareCells, identityOrder, nextSort, positionsOf, type ColumnFacts, type Row, type SortState } from './gridModel';
import type { DataGridProps } from './gridTypes';
import { useResetOn } from './gridHooks';

interface OrderInput {
  columns: Column[];
  rows: readonly Row[];
  facts: ColumnFacts[];
  namesKey: string;
  sortMode: NonNullable<DataGridProps['sortMode']>;
  props: RefObject<DataGridProps>;
  serverSort: DataGridProps['sort'];
}

// The order rows are shown in: their own, a sort made here (client), or the caller's (server).
export function useGridOrder({ columns, rows, facts, namesKey, sortMode, props, serverSort }: OrderInput) {
  const [clientSort, setClientSort] = useState<SortState>(null);
  useResetOn(namesKey, () => setClientSort(null));

  // Row model: TanStack's core and sorted models; the order is a list of row indexes.
  const columnDefs = useMemo<ColumnDef<Row>[]>(
    () =>
      columns.map((_, i) => ({
        id: String(i),
        accessorFn: (row: Row) => row[i],
        sortingFn: (a, b) => compareCells(a.original[i], b.original[i], facts[i].numeric),
      })),
    [columns, facts],
  );
  const sorting = useMemo<SortingState>(
    () => (sortMode === 'client' && clientSort ? [{ id: String(clientSort.column), desc: clientSort.desc }] : []),
    [sortMode, clientSort],
  );
  const table = useReactTable<Row>({
    data: rows as Row[],
    columns: columnDefs,
    state: { sorting },
    getCoreRowModel: getCoreRowModel(),
    getSortedRowModel: getSortedRowModel(),
    manualSorting: sortMode !== 'client',
  });
  // Row objects are built only for a client sort; unsorted, the order is the rows' own.
  const sortedRows = sorting.length ? table.getRowModel().rows : null;
  const order = useMemo(() => (sortedRows ? sortedRows.map((r) => r.index) : identityOrder(rows.length)), [sortedRows, rows]);
  const position = useMemo(() => positionsOf(order, rows.length), [order, rows.length]);

  const sortCol = useMemo(() => {
    if (sortMode === 'client') return clientSort ? { c: clientSort.column, desc: clientSort.desc } : null;
    if (sortMode === 'server' && serverSort?.length) {
      const c = columns.findIndex((col) => col.name === serverSort[0].column);
      return c >= 0 ? { c, desc: serverSort[0].desc } : null;
    }
    return null;
  }, [sortMode, clientSort, serverSort, columns]);

  const applySort = useCallback(
    (next: SortState) => {
      if (sortMode === 'client') setClientSort(next);
      else if (sortMode === 'server') {
        props.current.onSortChange?.(next ? [{ column: columns[next.column].name, desc: next.desc }] : []);
      }
    },
    [sortMode, columns, props],
  );

  const onHeaderClick = useCallback(
    (c: number) => {
      if (sortMode === 'none') return;
      applySort(nextSort(sortCol ? { column: sortCol.c, desc: sortCol.desc } : null, c));
    },
    [sortMode, sortCol, applySort],
  );

  return { order, position, clientSort, sortCol, applySort, onHeaderClick };
}
