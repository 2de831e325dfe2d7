// Items of the grid's cell menu and header menu.

import { createElement } from 'react';
import {
  ArrowDownWideNarrow,
  ArrowUpNarrowWide,
  ArrowUpRight,
  Braces,
  Clock,
  Copy,
  CopyPlus,
  Eye,
  EyeOff,
  Filter,
  Fingerprint,
  Hash,
  PanelRight,
  Pencil,
  Pin,
  PinOff,
  Rows3,
  RotateCcw,
  Ban,
  Trash2,
  Type,
  X,
  type LucideIcon,
} from 'lucide-react';
import type { Cell, Column } from '@/api/gen/types';
import { toggleGridDensity } from '@/lib/gridDensity';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { rowsToCsv, rowsToJson, rowsToMarkdownTable, valuesToLines } from './copyFormats';
import { copyAndToast } from './gridClipboard';
import { cellText, type ColumnFacts, type Row } from './gridModel';
import type { DataGridProps } from './gridTypes';
import { currentTimestamp, unixTimestamp, uuidV4, uuidV7 } from './generators';

const icon = (I: LucideIcon) => createElement(I);

export function filterLabel(column: string, value: Cell): string {
  if (value === null) return `Filter ${column} IS NULL`;
  const shown = value.length > 22 ? value.slice(0, 22) + '…' : value;
  return `Filter ${column} = "${shown}"`;
}

export interface CellMenuArgs {
  props: DataGridProps;
  columns: readonly Column[];
  facts: readonly ColumnFacts[];
  rows: readonly Row[];
  r: number;
  c: number;
  targets: number[];
  startEdit: (r: number, c: number) => void;
  openViewer: (r: number, c: number) => void;
}

export function cellMenuItems(a: CellMenuArgs): PopupMenuEntry[] {
  const { props: p, columns, rows, r, c, targets } = a;
  const column = columns[c];
  const value = rows[r]?.[c] ?? null;
  const n = targets.length;
  const many = n > 1;
  const word = many ? `${n} Rows` : 'Row';
  const targetRows = targets.map((t) => rows[t]);
  const items: PopupMenuEntry[] = [];

  if (p.onInspectRow) items.push({ label: 'Inspect Row', shortcut: '⌥⌘I', icon: icon(PanelRight), onSelect: () => p.onInspectRow!(r) });
  const ref = p.foreignKeys?.[column.name];
  if (ref && value !== null && p.onFollowFK) {
    items.push({
      label: `Jump to ${ref.refTable}.${ref.refColumn}`,
      shortcut: '⌘Click',
      icon: icon(ArrowUpRight),
      onSelect: () => p.onFollowFK!(ref, value),
    });
  }
  if (p.onFilterByValues) {
    const values = targetRows.map((row) => row?.[c] ?? null);
    items.push({
      label: many ? `Filter by ${n} Values in ${column.name}` : filterLabel(column.name, value),
      icon: icon(Filter),
      onSelect: () => p.onFilterByValues!(column, values),
    });
  }
  if (items.length) items.push('separator');

  items.push({ label: 'Copy Value', shortcut: many ? undefined : '⌘C', icon: icon(Copy), onSelect: () => void copyAndToast(cellText(value), 'Copied value') });
  if (many) {
    items.push({
      label: `Copy ${n} Values (${column.name})`,
      icon: icon(Copy),
      onSelect: () => void copyAndToast(valuesToLines(targetRows.map((row) => row?.[c])), `Copied ${n} values`),
    });
  }
  items.push({
    label: `Copy ${word} as JSON`,
    icon: icon(Braces),
    onSelect: () => void copyAndToast(rowsToJson(columns, targetRows), many ? `Copied ${n} rows as JSON` : 'Copied row as JSON'),
  });
  if (p.buildInsertSql) {
    items.push({
      label: `Copy ${word} as SQL INSERT`,
      icon: icon(Type),
      onSelect: () =>
        void copyAndToast(targets.map((t) => p.buildInsertSql!(t)).join('\n'), many ? `Copied ${n} SQL INSERT statements` : 'Copied SQL INSERT'),
    });
  }
  if (p.buildUpdateSql) {
    items.push({
      label: `Copy ${word} as SQL UPDATE`,
      icon: icon(Type),
      onSelect: () =>
        void copyAndToast(targets.map((t) => p.buildUpdateSql!(t)).join('\n'), many ? `Copied ${n} SQL UPDATE statements` : 'Copied SQL UPDATE'),
    });
  }
  items.push({
    label: `Copy ${word} as CSV`,
    icon: icon(Rows3),
    onSelect: () => void copyAndToast(rowsToCsv(columns, targetRows), many ? `Copied ${n} rows as CSV` : 'Copied row as CSV'),
  });
  items.push({
    label: `Copy ${word} as Markdown`,
    icon: icon(Hash),
    onSelect: () =>
      void copyAndToast(
        rowsToMarkdownTable(columns, targetRows, a.facts.map((f) => f.numeric)),
        many ? `Copied ${n} rows as Markdown` : 'Copied row as Markdown',
      ),
  });
  items.push({ label: 'Copy Column Name', icon: icon(Copy), onSelect: () => void copyAndToast(column.name, `Copied “${column.name}”`) });
  items.push({ label: 'Open Value Viewer', shortcut: 'Space', icon: icon(Eye), onSelect: () => a.openViewer(r, c) });

  if (p.editable) {
    const deleted = (t: number) => p.rowStatus?.(t) === 'deleted';
    const canEdit = (t: number) => !p.canEditCell || p.canEditCell(t, c);
    const writable = targets.filter((t) => !deleted(t) && canEdit(t));
    const stageEach = (make: () => string) => () => {
      for (const t of writable) {
        const v = make();
        if ((rows[t]?.[c] ?? null) !== v) p.onEditCell?.(t, c, v);
      }
    };
    const nullable = writable.filter((t) => (rows[t]?.[c] ?? null) !== null);
    const live = targets.filter((t) => !deleted(t));
    items.push('separator');
    items.push({
      label: 'Edit Cell',
      shortcut: '↩',
      icon: icon(Pencil),
      disabled: deleted(r) || !canEdit(r),
      onSelect: () => a.startEdit(r, c),
    });
    const none = writable.length === 0;
    items.push({ label: 'Insert UUID v4', icon: icon(Fingerprint), disabled: none, onSelect: stageEach(uuidV4) });
    items.push({ label: 'Insert UUID v7', icon: icon(Fingerprint), disabled: none, onSelect: stageEach(() => uuidV7()) });
    items.push({ label: 'Insert Current Timestamp', icon: icon(Clock), disabled: none, onSelect: stageEach(() => currentTimestamp(column.type)) });
    items.push({ label: 'Insert Unix Timestamp', icon: icon(Clock), disabled: none, onSelect: stageEach(() => unixTimestamp()) });
    items.push({
      label: many ? `Set NULL on ${n} Rows` : 'Set NULL',
      icon: icon(Ban),
      disabled: nullable.length === 0,
      onSelect: () => nullable.forEach((t) => p.onEditCell?.(t, c, null)),
    });
    if (p.onDuplicateRow && live.length) {
      items.push({
        label: live.length > 1 ? `Duplicate ${live.length} Rows` : 'Duplicate Row',
        icon: icon(CopyPlus),
        onSelect: () => live.forEach((t) => p.onDuplicateRow!(t)),
      });
    }
    if (p.onToggleDelete) {
      items.push('separator');
      const allDeleted = targets.every(deleted);
      items.push(
        allDeleted
          ? { label: `Restore ${word}`, icon: icon(RotateCcw), onSelect: () => p.onToggleDelete!(targets) }
          : { label: `Delete ${word}`, shortcut: '⌫', danger: true, icon: icon(Trash2), onSelect: () => p.onToggleDelete!(targets) },
      );
    }
  }
  return items;
}

export interface HeaderMenuArgs {
  props: DataGridProps;
  columns: readonly Column[];
  c: number;
  order: readonly number[];
  rows: readonly Row[];
  shownCount: number;
  sortMode: 'none' | 'client' | 'server';
  sortCol: { c: number; desc: boolean } | null;
  applySort: (next: { column: number; desc: boolean } | null) => void;
  resetWidth: () => void;
  density: string;
}

export function headerMenuItems(a: HeaderMenuArgs): PopupMenuEntry[] {
  const { props: p, columns, c } = a;
  const name = columns[c].name;
  const items: PopupMenuEntry[] = [];
  if (a.sortMode !== 'none') {
    const sorted = a.sortCol?.c === c;
    items.push({ label: 'Sort Ascending', icon: icon(ArrowUpNarrowWide), disabled: sorted && !a.sortCol!.desc, onSelect: () => a.applySort({ column: c, desc: false }) });
    items.push({ label: 'Sort Descending', icon: icon(ArrowDownWideNarrow), disabled: sorted && a.sortCol!.desc, onSelect: () => a.applySort({ column: c, desc: true }) });
    if (sorted) items.push({ label: 'Clear Sort', icon: icon(X), onSelect: () => a.applySort(null) });
  }
  const pinned = (p.pinnedColumns ?? []).includes(name);
  const layoutItems: PopupMenuEntry[] = [];
  if (p.onTogglePinColumn) {
    layoutItems.push({ label: pinned ? 'Unpin Column' : 'Pin Column to Left', icon: icon(pinned ? PinOff : Pin), onSelect: () => p.onTogglePinColumn!(name) });
  }
  if (p.onToggleHideColumn && a.shownCount > 1) {
    layoutItems.push({ label: 'Hide Column', icon: icon(EyeOff), onSelect: () => p.onToggleHideColumn!(name) });
  }
  if (p.onShowAllColumns && p.hiddenColumns && p.hiddenColumns.size > 0) {
    layoutItems.push({ label: 'Show All Columns', icon: icon(Eye), onSelect: () => p.onShowAllColumns!() });
  }
  if (layoutItems.length) {
    if (items.length) items.push('separator');
    items.push(...layoutItems);
  }
  if (items.length) items.push('separator');
  const n = a.order.length;
  items.push({ label: 'Copy Column Name', icon: icon(Copy), onSelect: () => void copyAndToast(name, `Copied “${name}”`) });
  items.push({
    label: `Copy All ${n} Values`,
    icon: icon(Copy),
    disabled: n === 0,
    onSelect: () => void copyAndToast(valuesToLines(a.order.map((r) => a.rows[r]?.[c])), `Copied ${n} values from ${name}`),
  });
  items.push('separator');
  items.push({ label: 'Reset Column Width', icon: icon(RotateCcw), onSelect: a.resetWidth });
  items.push({
    label: a.density === 'compact' ? 'Use Comfortable Rows' : 'Use Compact Rows',
    icon: icon(Rows3),
    onSelect: toggleGridDensity,
  });
  return items;
}
