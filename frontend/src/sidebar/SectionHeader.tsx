import { ChevronRight } from 'lucide-react';
import { formatCount } from '@/lib/format';
import { cx } from '@/ui/cx';
import type { ListItem } from './sidebarModel';

interface Props {
  item: Extract<ListItem, { type: 'header' }>;
  collapsible: boolean;
  collapsed: boolean;
  onToggle: () => void;
}

// A section of the table list; the favourites' folds away.
export function SectionHeader({ item, collapsible, collapsed, onToggle }: Props) {
  const body = (
    <>
      {item.id === 'favorites' && (
        <ChevronRight className={cx('size-3 shrink-0 transition-transform', (!collapsed || !collapsible) && 'rotate-90', !collapsible && 'opacity-0')} />
      )}
      <span className="flex-1 text-left">{item.label}</span>
      <span className="tabular-nums">{formatCount(item.count)}</span>
    </>
  );
  const look = 'flex h-6 w-full items-center gap-1 px-1.5 text-2xs font-semibold tracking-wide text-fg-faint uppercase';
  if (item.id !== 'favorites') return <div className={look}>{body}</div>;
  return (
    <button type="button" aria-expanded={!collapsed} disabled={!collapsible} onClick={onToggle} className={cx(look, 'rounded hover:text-fg-muted')}>
      {body}
    </button>
  );
}
