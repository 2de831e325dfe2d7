import type { CSSProperties } from 'react';
import type { Cell, Column, SortSpec } from '@/api/gen/types';
import type { Row, SelectionStats } from './gridModel';

// Types shared by the grid's parts and the screens that show it.

// What every row shares; rebuilt only when columns, widths or order change.
export interface RowLayout {
  cols: number[];
  widths: number[];
  // Per shown column: a pinned one's place in the row, a scrolling one's in the scrolling half.
  lefts: number[];
  pinnedCount: number;
  // Width of the row numbers and the pinned columns together.
  pinnedWidth: number;
  totalWidth: number;
  numeric: boolean[];
  fkTitle: (string | null)[];
  // Per shown column: the cell's class and style, shared by every row, and its strip's class.
  cellClass: string[];
  stripClass: string[];
  cellStyle: CSSProperties[];
  // Prefix of the ids of the rows' pinned halves (the row owns its half by id).
  pinnedId: string;
}

export type RowStatus = 'inserted' | 'deleted' | undefined;

export interface ForeignRef {
  refSchema: string;
  refTable: string;
  refColumn: string;
}

export interface DataGridProps {
  columns: Column[];
  rows: readonly Row[];
  rowOffset?: number;
  // The rows are about to be replaced (a newer page or order is loading).
  busy?: boolean;
  editable?: boolean;
  sortMode?: 'none' | 'client' | 'server';
  sort?: SortSpec[];
  onSortChange?: (sort: SortSpec[]) => void;
  rowStatus?: (row: number) => RowStatus;
  isCellEdited?: (row: number, col: number) => boolean;
  canEditCell?: (row: number, col: number) => boolean;
  onEditCell?: (row: number, col: number, value: Cell) => void;
  onToggleDelete?: (rows: number[]) => void;
  onActiveRowChange?: (row: number | null) => void;
  onSelectionChange?: (count: number) => void;
  onSelectionStatsChange?: (stats: SelectionStats | null) => void;
  hiddenColumns?: ReadonlySet<string>;
  pinnedColumns?: readonly string[];
  onToggleHideColumn?: (name: string) => void;
  onTogglePinColumn?: (name: string) => void;
  onShowAllColumns?: () => void;
  foreignKeys?: Record<string, ForeignRef>;
  onFollowFK?: (ref: ForeignRef, value: string) => void;
  onFilterByValues?: (column: Column, values: Cell[] | null) => void;
  onInspectRow?: (row: number) => void;
  onDuplicateRow?: (row: number) => void;
  buildInsertSql?: (row: number) => string;
  buildUpdateSql?: (row: number) => string;
  rowHighlight?: (row: number) => string | undefined;
  placeholder?: (row: number, col: number) => string | undefined | null;
  selectionResetKey?: unknown;
  // Another order or filter of the rows: a change scrolls back to the first row.
  scrollResetKey?: unknown;
  focusRowRequest?: { rowIndex: number; nonce: number } | null;
  empty?: string;
}
