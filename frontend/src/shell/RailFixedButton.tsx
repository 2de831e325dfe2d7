import type { ReactNode } from 'react';
import { cx } from '@/ui/cx';
import { RailMarker } from './RailMarker';

// A workspace that is always on the rail: Local Services or Connections.
export function RailFixedButton({
  label,
  current,
  onClick,
  onHover,
  children,
}: {
  label: string;
  current: boolean;
  onClick: () => void;
  onHover: (el: HTMLElement) => void;
  children: ReactNode;
}) {
  return (
    <div className="group/slot relative flex w-full justify-center">
      <RailMarker current={current} />
      <button
        type="button"
        aria-label={label}
        aria-current={current || undefined}
        onClick={onClick}
        onMouseEnter={(e) => onHover(e.currentTarget)}
        className={cx(
          'flex size-9 items-center justify-center transition-[border-radius,background,color] duration-150 outline-none focus-visible:ring-2 focus-visible:ring-accent/60',
          current ? 'rounded-[10px] bg-raised text-fg shadow-[var(--shadow-btn)]' : 'rounded-full text-fg-subtle hover:rounded-[10px] hover:bg-hover hover:text-fg',
        )}
      >
        {children}
      </button>
    </div>
  );
}
