import { protectionLevels, type Protection } from '@/lib/protection';
import { cx } from '@/ui/cx';
import { ProtectionIcon } from '@/ui/ProtectionIcon';

const tones: Record<Protection, string> = {
  open: 'bg-[var(--surface-chip)] text-fg-subtle',
  confirm: 'bg-amber-500/12 text-amber-400 light:text-amber-700',
  locked: 'bg-rose-500/14 text-rose-400 light:text-rose-700',
};

// Open is the quiet default, so it is shown only where asked for.
export function ProtectionBadge({ level, showOpen, className }: { level: Protection; showOpen?: boolean; className?: string }) {
  if (level === 'open' && !showOpen) return null;
  const { label, summary } = protectionLevels[level];
  return (
    <span
      data-protection={level}
      title={summary}
      className={cx('inline-flex h-[18px] shrink-0 items-center gap-1 rounded px-1.5 text-2xs font-semibold', tones[level], className)}
    >
      <ProtectionIcon level={level} className="size-3" />
      {label}
    </span>
  );
}
