import { forwardRef, type HTMLAttributes } from 'react';
import { engineTile } from '@/ui/badges';
import { cx } from '@/ui/cx';
import { accents } from './accents';
import { WorkspaceIcon } from './WorkspaceIcon';

export type TileStatus = 'busy' | 'error' | 'ok' | 'none';

export interface RailTileProps extends HTMLAttributes<HTMLButtonElement> {
  engine: string;
  icon?: string;
  active: boolean;
  online: boolean;
  status: TileStatus;
  env: string;
  color?: string;
  initials?: string;
  label: string;
  dragging?: boolean;
}

export const RailTile = forwardRef<HTMLButtonElement, RailTileProps>(function RailTile(
  { engine, icon, active, online, status, env, color, initials, label, dragging, className, ...rest },
  ref,
) {
  const tile = engineTile(engine);
  const accent = color ? accents[color] : undefined;
  const border =
    env === 'production' ? 'border-rose-500' : env === 'staging' ? 'border-amber-400' : (accent?.border ?? 'border-fg-faint/60');
  const badge =
    accent?.badge ?? (env === 'production' ? 'bg-rose-500 text-white' : env === 'staging' ? 'bg-amber-500 text-black' : 'bg-fg-faint text-canvas');
  return (
    <button
      ref={ref}
      type="button"
      aria-label={label}
      aria-current={active || undefined}
      data-rail-tile=""
      className={cx(
        'group/tile relative flex size-9 items-center justify-center transition-[border-radius,opacity,filter,transform] duration-150 outline-none',
        'focus-visible:ring-2 focus-visible:ring-accent/60',
        active
          ? cx('rounded-[10px] border-[1.5px]', border, tile.tile, tile.fg)
          : cx('rounded-full bg-raised hover:rounded-[10px]', tile.fg),
        // The drag's look replaces the dimming and the hover rule instead of competing with them.
        dragging
          ? 'scale-75 opacity-30'
          : !active && cx('hover:opacity-100 hover:grayscale-0', online ? 'opacity-55 grayscale-[35%]' : 'opacity-35 grayscale-[75%]'),
        className,
      )}
      {...rest}
    >
      <WorkspaceIcon engine={engine} icon={icon} className="size-[18px]" />
      {initials && (
        <span
          className={cx(
            'absolute -top-1 -right-1.5 flex h-[14px] min-w-[14px] items-center justify-center rounded px-0.5 text-[8.5px] leading-none font-bold',
            badge,
          )}
        >
          {initials}
        </span>
      )}
      {(status === 'busy' || status === 'error') && (
        <span
          className={cx(
            'absolute -right-0.5 -bottom-0.5 size-2.5 rounded-full ring-2 ring-rail',
            status === 'busy' ? 'animate-pulse bg-amber-400' : 'bg-rose-500',
          )}
        />
      )}
    </button>
  );
});
