import { cx } from '@/ui/cx';

// The bar at the rail's left edge: tall beside the current workspace, a hint on hover.
export function RailMarker({ current }: { current: boolean }) {
  return (
    <span
      className={cx(
        'absolute top-1/2 left-0 w-[3px] -translate-y-1/2 rounded-r bg-fg transition-all',
        current ? 'h-5' : 'h-0 group-hover/slot:h-2 group-hover/slot:opacity-50',
      )}
    />
  );
}
