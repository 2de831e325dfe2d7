import type { ReactNode } from 'react';
import { cx } from '@/ui/cx';

// A privilege or role that the account holds (pressed) or not; a click toggles it.
export function PrivilegeChip({ on, children, onClick, title }: { on: boolean; children: ReactNode; onClick: () => void; title?: string }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      title={title}
      onClick={onClick}
      className={cx(
        'rounded px-1.5 py-0.5 font-mono text-2xs ring-1 ring-inset transition-colors',
        on ? 'bg-accent/20 text-fg ring-accent/60' : 'bg-[var(--surface-chip)] text-fg-subtle ring-line-soft hover:text-fg',
      )}
    >
      {children}
    </button>
  );
}
