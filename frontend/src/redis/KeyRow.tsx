import { ChevronDown, ChevronRight, Folder, FolderOpen } from 'lucide-react';
import { formatCount } from '@/lib/format';
import { cx } from '@/ui/cx';
import { RedisTypeBadge } from './RedisTypeBadge';
import { ttlBadge, typeBadge, type TreeRow } from './redisModel';
import { useTtlLeft } from './useTtlLeft';

interface Props {
  row: TreeRow;
  partial: boolean;
  readAt: number;
  open: boolean;
  active: boolean;
  onClick: () => void;
  onMenu: (e: React.MouseEvent) => void;
}

export function KeyRow({ row, partial, readAt, open, active, onClick, onMenu }: Props) {
  const indent = { paddingLeft: 10 + 14 * row.depth };
  const ttlLeft = useTtlLeft(row.kind === 'key' ? row.summary.ttlMs : -1, readAt);
  if (row.kind === 'folder') {
    const Chevron = open ? ChevronDown : ChevronRight;
    const Icon = open ? FolderOpen : Folder;
    return (
      <div
        role="treeitem"
        aria-expanded={open}
        data-folder={row.id}
        onClick={onClick}
        style={indent}
        className="flex h-[26px] cursor-default items-center gap-1 rounded-md pr-2 text-sm text-fg-muted select-none hover:bg-hover hover:text-fg"
      >
        <Chevron aria-hidden className="size-3 shrink-0 text-fg-faint" />
        <Icon aria-hidden className="size-3.5 shrink-0 text-fg-faint" />
        <span className="min-w-0 flex-1 truncate">{row.label}</span>
        <span
          className="shrink-0 font-mono text-2xs text-fg-faint tabular-nums"
          title={partial ? `${formatCount(row.count)} of the keys loaded so far; load more keys to count them all` : undefined}
        >
          {formatCount(row.count)}
          {partial ? '+' : ''}
        </span>
      </div>
    );
  }
  const ttl = ttlBadge(ttlLeft);
  return (
    <div
      role="treeitem"
      aria-selected={active}
      data-key={row.id}
      title={`${row.id} · ${row.summary.type}${ttl ? ` · TTL ${ttl}` : ''}`}
      onClick={onClick}
      onContextMenu={onMenu}
      style={indent}
      className={cx(
        'flex h-[26px] cursor-default items-center gap-1.5 rounded-md pr-2 text-sm select-none',
        active ? 'bg-accent-strong/20 text-fg' : 'text-fg-muted hover:bg-hover hover:text-fg',
      )}
    >
      <RedisTypeBadge badge={typeBadge(row.summary.type)} className="w-8" />
      <span className="min-w-0 flex-1 truncate font-mono text-xs">{row.label}</span>
      {ttl && <span className="shrink-0 rounded bg-amber-500/12 px-1 font-mono text-2xs text-amber-400 tabular-nums light:text-amber-700">{ttl}</span>}
    </div>
  );
}
