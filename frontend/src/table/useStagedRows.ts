import { useCallback, useMemo } from 'react';
import type { Cell, Column, TableData } from '@/api/gen/types';
import { keyLabel } from '@/lib/keys';
import { buildInsertSql, hexCellEditable, type SqlDialect } from '@/lib/sqlTextTools';
import { useAppStore } from '@/store/appStore';
import { addInserted, buildUpdateSql, duplicateOf, editCell, mergedRows, toggleDelete, type Staged } from './stagedEdits';
import type { StructureFacts } from './useTableStructure';
import type { TableAddress } from './useTablePage';

interface StagedRowsInput {
  at: TableAddress;
  data: TableData | null;
  staged: Staged;
  setStaged: (update: (s: Staged) => Staged) => void;
  structure: StructureFacts;
  // The session's kind, and how its literals are written.
  dialect: string;
  sqlDialect: SqlDialect;
  // Makes a row (a new one) active in the grid.
  focusRow: (rowIndex: number) => void;
}

// The page's rows with the edits staged on them, and the grid's and inspector's handlers that
// stage more: stable between edits so that the grid re-renders only what changed.
export function useStagedRows(p: StagedRowsInput) {
  const { at, data, staged, setStaged, structure, dialect, sqlDialect, focusRow } = p;
  const { database, schema, table } = at;
  const loadedRows = useMemo(() => data?.rows ?? [], [data]);
  const columns = useMemo(() => data?.columns ?? [], [data]);
  const merged = useMemo(() => mergedRows(loadedRows, staged, columns.length), [loadedRows, staged, columns.length]);
  const loadedCount = loadedRows.length;

  const rowStatus = useCallback(
    (r: number) => (r >= loadedCount ? ('inserted' as const) : staged.deleted.has(r) ? ('deleted' as const) : undefined),
    [loadedCount, staged.deleted],
  );
  const isCellEdited = useCallback((r: number, c: number) => !!staged.edits.get(r)?.has(c), [staged.edits]);
  const onEditCell = useCallback((r: number, c: number, v: Cell) => setStaged((s) => editCell(s, loadedRows, r, c, v)), [loadedRows, setStaged]);
  const onToggleDelete = useCallback((targets: number[]) => setStaged((s) => toggleDelete(s, loadedCount, targets)), [loadedCount, setStaged]);
  const placeholder = useCallback(
    (r: number, c: number) => (r >= loadedCount && !staged.inserted[r - loadedCount]?.has(c) ? 'DEFAULT' : null),
    [loadedCount, staged.inserted],
  );

  // Binary cells outside PostgreSQL show 0x… text that would be stored as text, and the
  // database computes generated columns: neither is edited nor copied into a new row.
  const canStage = useCallback((c: Column) => hexCellEditable(dialect, c.type) && !structure.generated.has(c.name), [dialect, structure.generated]);
  const canEditCell = useCallback((_r: number, c: number) => !!columns[c] && canStage(columns[c]), [columns, canStage]);

  const editable = !!data?.editable;
  const addRow = useCallback(() => {
    if (!editable) return;
    setStaged((s) => addInserted(s));
    focusRow(loadedCount + staged.inserted.length);
  }, [editable, setStaged, focusRow, loadedCount, staged.inserted.length]);

  const duplicateRow = useCallback(
    (r: number) => {
      if (!data?.editable || !merged[r]) return;
      setStaged((s) => addInserted(s, duplicateOf(columns, data.primaryKey ?? [], structure.autoIncrement, merged[r], (c) => canStage(c))));
      focusRow(loadedCount + staged.inserted.length);
      useAppStore.getState().toast('info', 'Row duplicated', `Review fields or press ${keyLabel('⌘S')} to commit.`);
    },
    [data, merged, setStaged, columns, structure.autoIncrement, canStage, focusRow, loadedCount, staged.inserted.length],
  );

  const insertSqlOf = useCallback((r: number) => buildInsertSql(sqlDialect, schema, table, columns, merged[r] ?? []), [sqlDialect, schema, table, columns, merged]);
  const primaryKey = data?.primaryKey;
  const updateSqlOf = useCallback(
    (r: number) => buildUpdateSql(sqlDialect, database, schema, table, columns, primaryKey ?? [], merged[r] ?? []),
    [sqlDialect, database, schema, table, columns, primaryKey, merged],
  );

  return {
    columns,
    loadedRows,
    loadedCount,
    merged,
    rowStatus,
    isCellEdited,
    onEditCell,
    onToggleDelete,
    placeholder,
    canEditCell,
    addRow,
    duplicateRow,
    insertSqlOf,
    updateSqlOf,
  };
}
