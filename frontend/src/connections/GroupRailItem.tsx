import { GripVertical } from 'lucide-react';
import type { MouseEvent, PointerEvent, ReactNode } from 'react';
import { cx } from '@/ui/cx';

export function GroupRailItem({
  active,
  icon,
  label,
  count,
  dropValue,
  dropHighlight,
  reorderable,
  folderRow,
  mark,
  onClick,
  onContextMenu,
  onPointerDown,
}: {
  active: boolean;
  icon: ReactNode;
  label: string;
  count: number;
  dropValue?: string;
  dropHighlight?: boolean;
  reorderable?: boolean;
  folderRow?: string;
  mark?: 'before' | 'after' | null;
  onClick: () => void;
  onContextMenu?: (e: MouseEvent) => void;
  onPointerDown?: (e: PointerEvent) => void;
}) {
  return (
    <div
      role="button"
      tabIndex={0}
      aria-current={active || undefined}
      data-drop-folder={dropValue}
      data-folder-row={folderRow}
      onClick={onClick}
      onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && onClick()}
      onContextMenu={onContextMenu}
      onPointerDown={onPointerDown}
      className={cx(
        'group relative flex h-7 cursor-default items-center gap-2 rounded-md px-2 text-sm select-none',
        active ? 'bg-active text-fg' : 'text-fg-muted hover:bg-hover hover:text-fg',
        dropHighlight && 'bg-accent/20 text-fg ring-1 ring-accent ring-inset',
      )}
    >
      {mark && <span className={cx('absolute right-1 left-1 h-0.5 rounded bg-accent', mark === 'before' ? '-top-px' : '-bottom-px')} />}
      {reorderable && <GripVertical aria-hidden className="absolute left-0 size-3 text-fg-faint opacity-0 group-hover:opacity-100" />}
      <span className="flex size-4 shrink-0 items-center justify-center [&_svg]:size-3.5">{icon}</span>
      <span className="min-w-0 flex-1 truncate">{label}</span>
      <span className="text-xs text-fg-faint tabular-nums">{count}</span>
    </div>
  );
}
