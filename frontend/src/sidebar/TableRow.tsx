import { Braces, Eye, Star, Table2 } from 'lucide-react';
import type { MouseEvent } from 'react';
import type { TableInfo } from '@/api/gen/types';
import { formatCount } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import { cx } from '@/ui/cx';
import { formatRowEstimate, isView, tableKey } from './sidebarModel';

const MULTI_SELECT_HINT = `${keyLabel('⇧Click')} or ${keyLabel('⌘Click')} to multi-select`;

export function TableRow({
  table,
  favorite,
  label,
  active,
  selected,
  documents,
  onClick,
  onMenu,
  onStar,
}: {
  table: TableInfo;
  favorite: boolean;
  label: string;
  active: boolean;
  selected: boolean;
  documents: boolean;
  onClick: (e: MouseEvent) => void;
  onMenu: (e: MouseEvent) => void;
  onStar: () => void;
}) {
  const Icon = documents ? Braces : isView(table) ? Eye : Table2;
  const kind = documents ? 'collection' : table.type || 'table';
  return (
    <div
      role="option"
      aria-selected={selected}
      aria-current={active || undefined}
      data-table={tableKey(table)}
      title={`${table.schema}.${table.name} · ${kind} · ${MULTI_SELECT_HINT}`}
      onMouseDown={(e) => e.shiftKey && e.preventDefault()}
      onClick={onClick}
      onContextMenu={onMenu}
      className={cx(
        'group flex h-[26px] cursor-default items-center gap-1.5 rounded-md pr-1 pl-1.5 text-sm select-none',
        active ? 'bg-accent-strong/20 text-fg' : selected ? 'bg-accent/14 text-fg' : 'text-fg-muted hover:bg-hover hover:text-fg',
        selected && 'ring-1 ring-accent/40 ring-inset',
      )}
    >
      <Icon aria-hidden className={cx('size-3.5 shrink-0', isView(table) ? 'text-violet-400' : active ? 'text-accent' : 'text-fg-faint')} />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {table.rowEstimate > 0 && (
        <span title={`~${formatCount(table.rowEstimate)} rows`} className="shrink-0 font-mono text-2xs text-fg-faint tabular-nums">
          {formatRowEstimate(table.rowEstimate)}
        </span>
      )}
      <button
        type="button"
        aria-label={favorite ? `Remove ${table.name} from favourites` : `Add ${table.name} to favourites`}
        title={favorite ? 'Remove from favourites' : 'Add to favourites'}
        onClick={(e) => {
          e.stopPropagation();
          onStar();
        }}
        className={cx(
          'flex size-5 shrink-0 items-center justify-center rounded hover:bg-hover',
          favorite ? 'text-amber-400' : 'text-fg-faint opacity-0 group-hover:opacity-100 focus-visible:opacity-100',
        )}
      >
        <Star className={cx('size-3', favorite && 'fill-current')} />
      </button>
    </div>
  );
}
