import { ExternalLink, KeyRound, Link2, Table2 } from 'lucide-react';
import { memo } from 'react';
import type { TableStructure } from '@/api/gen/types';
import { cx } from '@/ui/cx';
import { CARD_WIDTH, COLLAPSED_COLUMNS, HEADER_HEIGHT, ROW_HEIGHT, erCardHeight, type Point } from './erLayout';

export type CardRing = 'found' | 'related' | 'none';

export interface CardActions {
  hover: (id: string | null) => void;
  open: (t: TableStructure) => void;
  toggle: (id: string) => void;
  startDrag: (id: string, e: React.PointerEvent) => void;
}

// One table of the diagram. Memoised: panning and zooming never draw it again, hovering
// draws only the cards whose ring or fading changes.
export const ErCard = memo(function ErCard({
  id,
  table,
  at,
  expanded,
  ring,
  faded,
  withSchema,
  linkColumns,
  actions,
}: {
  id: string;
  table: TableStructure;
  at: Point;
  expanded: boolean;
  ring: CardRing;
  faded: boolean;
  withSchema: boolean;
  linkColumns: Set<string> | undefined;
  actions: CardActions;
}) {
  const columns = table.columns ?? [];
  const shown = expanded ? columns : columns.slice(0, COLLAPSED_COLUMNS);
  const hidden = columns.length - COLLAPSED_COLUMNS;
  return (
    <div
      data-er-card={id}
      data-found={ring === 'found' || undefined}
      onPointerEnter={() => actions.hover(id)}
      onPointerLeave={() => actions.hover(null)}
      onPointerDown={(e) => {
        if ((e.target as HTMLElement).closest('button')) return;
        actions.startDrag(id, e);
      }}
      onDoubleClick={(e) => {
        if (!(e.target as HTMLElement).closest('button')) actions.open(table);
      }}
      style={{ left: at.x, top: at.y, width: CARD_WIDTH, height: erCardHeight(table, expanded), opacity: faded ? 0.45 : 1 }}
      className={cx(
        'absolute flex cursor-grab flex-col overflow-hidden rounded-lg bg-raised shadow-[0_4px_14px_rgba(0,0,0,0.18)] transition-opacity duration-100 select-none',
        ring === 'found' ? 'ring-2 ring-amber-400' : ring === 'related' ? 'ring-1 ring-accent' : 'ring-1 ring-line',
      )}
    >
      <div
        style={{ height: HEADER_HEIGHT }}
        className="flex shrink-0 items-center gap-1.5 border-b border-line-soft bg-[var(--surface-well)] pr-1 pl-2.5"
      >
        <Table2 className="size-3.5 shrink-0 text-accent" />
        <span className="min-w-0 flex-1 truncate text-[13px] font-semibold text-fg">
          {withSchema && <span className="font-normal text-fg-faint">{table.schema}.</span>}
          {table.name}
        </span>
        <button
          type="button"
          title={`Open ${table.name}`}
          aria-label={`Open ${table.name}`}
          onClick={() => actions.open(table)}
          className="flex size-6 shrink-0 items-center justify-center rounded text-fg-subtle hover:bg-hover hover:text-fg"
        >
          <ExternalLink className="size-3.5" />
        </button>
      </div>
      {shown.map((c) => (
        <div key={c.name} style={{ height: ROW_HEIGHT }} className="flex shrink-0 items-center gap-1.5 px-2.5 text-[12px]">
          {c.primaryKey ? (
            <KeyRound className="size-3 shrink-0 text-amber-400" />
          ) : linkColumns?.has(c.name) ? (
            <Link2 className="size-3 shrink-0 text-indigo-400" />
          ) : (
            <span className="flex size-3 shrink-0 items-center justify-center">
              <span className="size-1 rounded-full bg-fg-faint" />
            </span>
          )}
          <span className={cx('min-w-0 flex-1 truncate font-mono', c.primaryKey ? 'font-semibold text-fg' : 'text-fg-muted')}>{c.name}</span>
          <span className="max-w-[92px] shrink-0 truncate font-mono text-[11px] text-fg-subtle">{c.type}</span>
        </div>
      ))}
      {columns.length === 0 && <div style={{ height: ROW_HEIGHT }} className="shrink-0" />}
      {hidden > 0 && (
        <button
          type="button"
          onClick={() => actions.toggle(id)}
          style={{ height: ROW_HEIGHT }}
          className="shrink-0 px-2.5 text-left text-[11px] text-fg-subtle hover:bg-hover hover:text-fg"
        >
          {expanded ? 'Show fewer columns' : `+${hidden} more column${hidden > 1 ? 's' : ''}…`}
        </button>
      )}
    </div>
  );
});
