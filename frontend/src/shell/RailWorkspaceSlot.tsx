import type { HTMLAttributes } from 'react';
import { cx } from '@/ui/cx';
import { RailMarker } from './RailMarker';
import type { RailEntry } from './railModel';
import { RailTile } from './RailTile';

// One open workspace on the rail: its tile, the current marker, and the line where a
// dragged tile would land.
export function RailWorkspaceSlot({
  entry: e,
  current,
  dragging,
  drop,
  tileRef,
  ...handlers
}: {
  entry: RailEntry;
  current: boolean;
  dragging: boolean;
  drop: { after: boolean } | null;
  tileRef: (el: HTMLButtonElement | null) => void;
} & Pick<HTMLAttributes<HTMLButtonElement>, 'onMouseEnter' | 'onPointerDown' | 'onClick' | 'onContextMenu'>) {
  return (
    <div className="group/slot relative flex w-full shrink-0 justify-center">
      <RailMarker current={current} />
      {drop && <span className={cx('absolute left-2.5 right-2.5 h-0.5 rounded bg-accent', drop.after ? '-bottom-1.5' : '-top-1.5')} />}
      <RailTile
        ref={tileRef}
        engine={e.engine}
        icon={e.icon}
        active={current}
        online={e.online}
        status={e.status}
        env={e.env}
        color={e.color}
        initials={e.initials}
        label={e.name}
        dragging={dragging}
        {...handlers}
      />
    </div>
  );
}
