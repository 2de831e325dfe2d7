import { useState } from 'react';
import { Eye, EyeOff, Pin, PinOff, Search } from 'lucide-react';
import type { Column } from '@/api/gen/types';
import { cx } from '@/ui/cx';
import { Popover } from './Popover';

export function columnsButtonTitle(shown: number, total: number, pinned: number, hidden: number): string {
  if (hidden === 0 && pinned === 0) return 'Columns (pin / hide)';
  return `Columns (${shown}/${total} visible${pinned > 0 ? `, ${pinned} pinned` : ''})`;
}

export function ColumnsPopover({
  columns,
  hidden,
  pinned,
  onToggleHide,
  onTogglePin,
  onShowAll,
  onUnpinAll,
  onClose,
}: {
  columns: Column[];
  hidden: ReadonlySet<string>;
  pinned: readonly string[];
  onToggleHide: (name: string) => void;
  onTogglePin: (name: string) => void;
  onShowAll: () => void;
  onUnpinAll: () => void;
  onClose: () => void;
}) {
  const [filter, setFilter] = useState('');
  const shown = columns.filter((c) => !hidden.has(c.name)).length;
  const needle = filter.trim().toLowerCase();
  const list = columns.filter((c) => !needle || c.name.toLowerCase().includes(needle) || c.type.toLowerCase().includes(needle));
  return (
    <Popover onClose={onClose} className="w-[280px] p-1.5">
      <div className="flex items-center gap-2 px-2 pt-1 pb-1.5">
        <span className="font-semibold">Columns</span>
        <span className="text-xs text-fg-subtle tabular-nums">
          {shown}/{columns.length}
          {pinned.length > 0 && ` · ${pinned.length} pinned`}
        </span>
      </div>
      {columns.length > 8 && (
        <div className="relative mb-1 px-1">
          <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-3.5 -translate-y-1/2 text-fg-faint" />
          <input
            autoFocus
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            placeholder="Filter columns…"
            className="h-7 w-full rounded-md bg-[var(--surface-input)] pr-2 pl-7 text-sm ring-1 ring-[var(--border-input)] outline-none ring-inset focus:ring-2 focus:ring-accent/60"
          />
        </div>
      )}
      <div className="max-h-[320px] overflow-y-auto">
        {list.length === 0 && <div className="px-2 py-3 text-center text-xs text-fg-subtle">No matching columns</div>}
        {list.map((c) => {
          const isHidden = hidden.has(c.name);
          const isPinned = pinned.includes(c.name);
          const last = !isHidden && shown === 1;
          return (
            <div key={c.name} className="group flex h-7 items-center gap-1 rounded-md px-1 hover:bg-hover">
              <button
                type="button"
                disabled={last}
                title={last ? 'At least one column must stay visible' : isHidden ? `Show ${c.name}` : `Hide ${c.name}`}
                onClick={() => onToggleHide(c.name)}
                className="flex min-w-0 flex-1 items-center gap-2 rounded px-1 text-left disabled:opacity-60"
              >
                {isHidden ? <EyeOff className="size-3.5 shrink-0 text-fg-faint" /> : <Eye className="size-3.5 shrink-0 text-accent" />}
                <span className={cx('truncate', isHidden && 'text-fg-subtle')}>{c.name}</span>
                <span className="ml-auto truncate font-mono text-2xs text-fg-faint">{c.type}</span>
              </button>
              <button
                type="button"
                title={isPinned ? `Unpin ${c.name}` : `Pin ${c.name} to left`}
                onClick={() => onTogglePin(c.name)}
                className={cx('flex size-6 shrink-0 items-center justify-center rounded hover:bg-active', isPinned ? 'text-accent' : 'text-fg-faint opacity-0 group-hover:opacity-100')}
              >
                {isPinned ? <PinOff className="size-3.5" /> : <Pin className="size-3.5" />}
              </button>
            </div>
          );
        })}
      </div>
      {(hidden.size > 0 || pinned.length > 0) && (
        <div className="mt-1 flex justify-end gap-1 border-t border-line-soft px-1 pt-1.5">
          {hidden.size > 0 && (
            <button type="button" onClick={onShowAll} className="rounded px-2 py-0.5 text-xs text-accent hover:bg-hover">
              Show All
            </button>
          )}
          {pinned.length > 0 && (
            <button type="button" onClick={onUnpinAll} className="rounded px-2 py-0.5 text-xs text-accent hover:bg-hover">
              Unpin All
            </button>
          )}
        </div>
      )}
    </Popover>
  );
}
