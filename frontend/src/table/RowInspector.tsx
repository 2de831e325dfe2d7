import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { keyLabel } from '@/lib/keys';
import { ArrowUpRight, Ban, Braces, Check, Copy, CopyPlus, FileCode2, KeyRound, PanelRightClose, Pencil, RotateCcw, Search, Trash2, Undo2 } from 'lucide-react';
import type { Cell, Column } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { readStorage, writeStorage } from '@/lib/storage';
import { isJsonType, prettyJson } from '@/lib/sqlTextTools';
import { useAppStore } from '@/store/appStore';
import { NullChip } from '@/ui/badges';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import type { ForeignRef } from '@/grid/gridTypes';
import { rowsToJson } from '@/grid/copyFormats';
import { JsonHighlight } from './JsonHighlight';

export const INSPECTOR_WIDTH_KEY = 'brume.inspectorWidth';
const MIN_WIDTH = 260;
const MAX_WIDTH = 520;
const DEFAULT_WIDTH = 340;
const COPIED_MS = 1100;

export function readInspectorWidth(): number {
  const n = Number(readStorage(INSPECTOR_WIDTH_KEY));
  return Number.isFinite(n) && n >= MIN_WIDTH && n <= MAX_WIDTH ? n : DEFAULT_WIDTH;
}

export interface RowInspectorProps {
  rowIndex: number | null;
  displayRowNumber: number | null;
  rowStatus: 'inserted' | 'deleted' | undefined;
  columns: Column[];
  row: readonly Cell[] | null;
  baseRow: readonly Cell[] | null;
  editable: boolean;
  // A column whose fields may be edited (all when absent).
  canEditColumn?: (col: number) => boolean;
  foreignKeys?: Record<string, ForeignRef>;
  isCellEdited: (col: number) => boolean;
  onEditCell: (col: number, value: Cell) => void;
  onFollowFK?: (ref: ForeignRef, value: string) => void;
  onDuplicateRow?: () => void;
  onToggleDelete?: () => void;
  buildInsertSql?: () => string;
  onClose: () => void;
}

async function copyWithToast(text: string, title: string): Promise<boolean> {
  const ok = await copyText(text);
  const { toast } = useAppStore.getState();
  if (ok) toast('success', title);
  else toast('error', 'Could not copy to clipboard');
  return ok;
}

export const RowInspector = memo(function RowInspector(p: RowInspectorProps) {
  const [width, setWidth] = useState(readInspectorWidth);
  const [filter, setFilter] = useState('');
  const [copied, setCopied] = useState<string | null>(null);
  const [floating, setFloating] = useState(false);
  const panel = useRef<HTMLElement>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useLayoutEffect(() => {
    const parent = panel.current?.parentElement;
    if (!parent) return;
    const measure = () => setFloating(parent.clientWidth < 580);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(parent);
    return () => ro.disconnect();
  }, []);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const markCopied = (what: string) => {
    setCopied(what);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
  };
  const copy = async (what: string, text: string, title: string) => {
    if (await copyWithToast(text, title)) markCopied(what);
  };

  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const start = width;
    let current = start;
    const move = (ev: MouseEvent) => {
      current = Math.max(MIN_WIDTH, Math.min(MAX_WIDTH, start + startX - ev.clientX));
      setWidth(current);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      writeStorage(INSPECTOR_WIDTH_KEY, String(current));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const { row, columns } = p;
  const deleted = p.rowStatus === 'deleted';
  const inserted = p.rowStatus === 'inserted';
  const canEdit = p.editable && row !== null && !deleted;
  const heading = row === null ? 'Row Inspector' : inserted ? 'New Row' : `Row #${p.displayRowNumber ?? (p.rowIndex ?? 0) + 1}`;
  const needle = filter.trim().toLowerCase();
  const shown = columns
    .map((c, i) => ({ c, i }))
    .filter(({ c }) => !needle || c.name.toLowerCase().includes(needle) || c.type.toLowerCase().includes(needle));

  return (
    <aside
      ref={panel}
      aria-label="Row Inspector"
      className={cx(
        'flex h-full min-h-0 shrink-0 flex-col border-l border-line bg-panel',
        floating && 'absolute top-0 right-0 bottom-0 z-[8] shadow-[var(--shadow-pop)]',
      )}
      style={{ width }}
    >
      <div
        role="separator"
        aria-orientation="vertical"
        title="Drag to resize · Double-click to reset"
        onMouseDown={startResize}
        onDoubleClick={() => {
          setWidth(DEFAULT_WIDTH);
          writeStorage(INSPECTOR_WIDTH_KEY, String(DEFAULT_WIDTH));
        }}
        className="absolute top-0 bottom-0 z-[9] -ml-[3px] w-[6px] cursor-col-resize hover:bg-accent/40"
      />
      <div className="flex h-10 shrink-0 items-center gap-1.5 border-b border-line-soft px-3">
        <span className="truncate text-sm font-semibold">{heading}</span>
        {deleted && <span className="rounded bg-rose-500/15 px-1.5 text-2xs font-semibold text-rose-400 light:text-rose-600">Deleted</span>}
        {inserted && <span className="rounded bg-emerald-500/15 px-1.5 text-2xs font-semibold text-emerald-400 light:text-emerald-600">New</span>}
        <span className="flex-1" />
        {row && (
          <>
            <IconButton
              size="sm"
              label={copied === 'json' ? 'Copied JSON' : 'Copy Row as JSON'}
              onClick={() => void copy('json', rowsToJson(columns, [row]), 'Copied row as JSON')}
            >
              {copied === 'json' ? <Check className="size-3.5 text-emerald-500" /> : <Braces className="size-3.5" />}
            </IconButton>
            {p.buildInsertSql && (
              <IconButton
                size="sm"
                label={copied === 'sql' ? 'Copied SQL INSERT' : 'Copy Row as SQL INSERT'}
                onClick={() => void copy('sql', p.buildInsertSql!(), 'Copied SQL INSERT')}
              >
                {copied === 'sql' ? <Check className="size-3.5 text-emerald-500" /> : <FileCode2 className="size-3.5" />}
              </IconButton>
            )}
            {p.editable && !deleted && p.onDuplicateRow && (
              <IconButton size="sm" label="Duplicate Row" onClick={p.onDuplicateRow}>
                <CopyPlus className="size-3.5" />
              </IconButton>
            )}
            {p.editable && p.onToggleDelete && (
              <IconButton size="sm" label={deleted ? 'Restore Row' : 'Delete Row'} onClick={p.onToggleDelete}>
                {deleted ? <RotateCcw className="size-3.5" /> : <Trash2 className="size-3.5" />}
              </IconButton>
            )}
          </>
        )}
        <IconButton size="sm" label={`Close Inspector (${keyLabel('⌥⌘I')})`} onClick={p.onClose}>
          <PanelRightClose className="size-3.5" />
        </IconButton>
      </div>
      {row === null ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-1.5 p-6 text-center">
          <div className="text-sm font-medium text-fg-muted">No row selected</div>
          <div className="text-xs text-fg-subtle">Click any row in the grid to view and edit its fields here.</div>
        </div>
      ) : (
        <>
          {columns.length > 6 && (
            <div className="relative shrink-0 border-b border-line-soft px-3 py-2">
              <Search aria-hidden className="pointer-events-none absolute top-1/2 left-5 size-3.5 -translate-y-1/2 text-fg-faint" />
              <input
                value={filter}
                onChange={(e) => setFilter(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Escape' && filter) {
                    e.stopPropagation();
                    setFilter('');
                  }
                }}
                placeholder={`Filter ${columns.length} columns…`}
                spellCheck={false}
                className="h-7 w-full rounded-md bg-[var(--surface-input)] pr-2 pl-7 text-sm ring-1 ring-[var(--border-input)] outline-none ring-inset placeholder:text-fg-faint focus:ring-2 focus:ring-accent/60"
              />
            </div>
          )}
          <div className="min-h-0 flex-1 space-y-1.5 overflow-y-auto p-2.5">
            {shown.length === 0 && <div className="py-6 text-center text-xs text-fg-subtle">No matching columns</div>}
            {shown.map(({ c, i }) => (
              <InspectorField
                key={`${p.rowIndex}:${i}`}
                column={c}
                value={row[i] ?? null}
                editable={canEdit && (!p.canEditColumn || p.canEditColumn(i))}
                edited={p.isCellEdited(i)}
                canRevert={canEdit && !!p.baseRow && p.isCellEdited(i)}
                reference={p.onFollowFK ? p.foreignKeys?.[c.name] : undefined}
                onEdit={(v) => p.onEditCell(i, v)}
                onRevert={() => p.onEditCell(i, p.baseRow?.[i] ?? null)}
                onFollow={(ref, v) => p.onFollowFK?.(ref, v)}
              />
            ))}
          </div>
        </>
      )}
    </aside>
  );
});

interface FieldProps {
  column: Column;
  value: Cell;
  editable: boolean;
  edited: boolean;
  canRevert: boolean;
  reference: ForeignRef | undefined;
  onEdit: (value: Cell) => void;
  onRevert: () => void;
  onFollow: (ref: ForeignRef, value: string) => void;
}

function InspectorField({ column, value, editable, edited, canRevert, reference, onEdit, onRevert, onFollow }: FieldProps) {
  const pretty = value === null ? null : prettyJson(value);
  const [jsonView, setJsonView] = useState(true);
  const [jsonEdit, setJsonEdit] = useState<{ before: Cell; text: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const jsonColumn = isJsonType(column.type);

  const copyValue = async () => {
    if (await copyWithToast(value ?? 'NULL', 'Copied value')) {
      setCopied(true);
      setTimeout(() => setCopied(false), COPIED_MS);
    }
  };
  const startJsonEdit = () => {
    if (!editable || pretty === null) return;
    setJsonEdit({ before: value, text: pretty });
  };

  const multiline = value !== null && (value.length > 68 || value.includes('\n') || pretty !== null || jsonColumn);

  let body;
  if (value === null) {
    body = (
      <div className="flex items-center gap-2">
        <NullChip />
        {editable && (
          <button type="button" className="text-xs text-accent hover:underline" onClick={() => onEdit('')}>
            Edit
          </button>
        )}
      </div>
    );
  } else if (pretty !== null && jsonView && !jsonEdit) {
    body = (
      <div
        title={editable ? 'Double-click to edit' : undefined}
        onDoubleClick={startJsonEdit}
        className="selectable max-h-[260px] overflow-auto rounded-md bg-[var(--surface-well)] p-2 ring-1 ring-line-soft ring-inset"
      >
        <JsonHighlight code={pretty} />
      </div>
    );
  } else if (multiline || jsonEdit) {
    body = (
      <textarea
        aria-label={column.name}
        value={jsonEdit ? jsonEdit.text : (value ?? '')}
        readOnly={!editable}
        autoFocus={!!jsonEdit}
        rows={Math.max(3, Math.min(12, (jsonEdit ? jsonEdit.text : (value ?? '')).split('\n').length))}
        spellCheck={false}
        onChange={(e) => {
          const text = e.target.value;
          if (jsonEdit) setJsonEdit({ ...jsonEdit, text });
          onEdit(text);
        }}
        onBlur={() => setJsonEdit(null)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && jsonEdit) {
            e.stopPropagation();
            onEdit(jsonEdit.before);
            setJsonEdit(null);
          }
        }}
        className="block w-full resize-y rounded-md bg-[var(--surface-input)] px-2 py-1.5 font-mono text-[12px] leading-5 ring-1 ring-[var(--border-input)] outline-none ring-inset focus:ring-2 focus:ring-accent/60 read-only:opacity-90"
      />
    );
  } else {
    body = (
      <input
        aria-label={column.name}
        value={value}
        readOnly={!editable}
        spellCheck={false}
        onChange={(e) => onEdit(e.target.value)}
        className="h-7 w-full rounded-md bg-[var(--surface-input)] px-2 font-mono text-[12px] ring-1 ring-[var(--border-input)] outline-none ring-inset focus:ring-2 focus:ring-accent/60"
      />
    );
  }

  return (
    <div
      data-field={column.name}
      className={cx(
        'group rounded-lg px-2.5 pt-1.5 pb-2 ring-1 ring-inset',
        edited ? 'bg-[var(--surface-grid-pending)] ring-amber-500/30' : 'bg-raised/40 ring-line-soft',
      )}
    >
      <div className="mb-1 flex h-6 items-center gap-1.5">
        {column.primaryKey && <KeyRound aria-label="Primary key" className="size-3 shrink-0 text-amber-400 light:text-amber-600" />}
        <span className="min-w-0 truncate text-xs font-semibold text-fg">{column.name}</span>
        {/* The type takes the room the name leaves, so it is cut first. */}
        <span className="min-w-0 flex-1 basis-0 truncate font-mono text-2xs text-fg-faint">{column.type}</span>
        <span className="flex items-center opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
          {pretty !== null && (
            <IconButton size="sm" label={jsonView ? 'Show raw' : 'Highlight & pretty-print JSON'} active={jsonView} onClick={() => setJsonView((v) => !v)}>
              <span className="text-[9px] font-bold">JSON</span>
            </IconButton>
          )}
          {pretty !== null && editable && !jsonEdit && (
            <IconButton size="sm" label="Edit JSON" onClick={startJsonEdit}>
              <Pencil className="size-3" />
            </IconButton>
          )}
          {editable && value !== null && column.nullable && (
            <IconButton size="sm" label="Set NULL" onClick={() => onEdit(null)}>
              <Ban className="size-3" />
            </IconButton>
          )}
          <IconButton size="sm" label={copied ? 'Copied value' : 'Copy value'} onClick={() => void copyValue()}>
            {copied ? <Check className="size-3 text-emerald-500" /> : <Copy className="size-3" />}
          </IconButton>
          {canRevert && (
            <IconButton size="sm" label="Revert cell" onClick={onRevert}>
              <Undo2 className="size-3" />
            </IconButton>
          )}
        </span>
      </div>
      {body}
      {reference && value !== null && (
        <button
          type="button"
          onClick={() => onFollow(reference, value)}
          className="mt-1 inline-flex items-center gap-1 text-xs text-accent hover:underline"
        >
          <ArrowUpRight className="size-3" />
          {reference.refTable}.{reference.refColumn}
        </button>
      )}
    </div>
  );
}
