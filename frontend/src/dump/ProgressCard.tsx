import type { ReactNode } from 'react';
import { LoadingSpinner } from '@/ui/buttons';

// A run under way: what it is doing, how far it has come, and a bar of the share done.
export function ProgressCard({ label, detail, value }: { label: ReactNode; detail: ReactNode; value: number }) {
  return (
    <div className="rounded-lg bg-[var(--surface-well)] p-3 text-sm ring-1 ring-line-soft ring-inset">
      <div className="flex items-center gap-2">
        <LoadingSpinner />
        <span className="truncate">{label}</span>
        <span className="ml-auto shrink-0 text-xs text-fg-subtle tabular-nums">{detail}</span>
      </div>
      <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-[var(--surface-well)]">
        <div className="h-full rounded-full bg-accent-strong transition-[width] duration-150" style={{ width: `${value}%` }} />
      </div>
    </div>
  );
}
