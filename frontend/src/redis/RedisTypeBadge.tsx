import { cx } from '@/ui/cx';

export function RedisTypeBadge({ badge, className }: { badge: { label: string; className: string }; className?: string }) {
  return (
    <span
      className={cx('inline-flex h-4 shrink-0 items-center justify-center rounded px-1 font-mono text-[9.5px] font-semibold tracking-wide', badge.className, className)}
    >
      {badge.label}
    </span>
  );
}
