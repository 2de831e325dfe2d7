import { cx } from '@/ui/cx';

// The button of one statement's result in a results bar; a failed one is red.
export function ResultButton(p: { index: number; selected: boolean; failed: boolean; onSelect: (index: number) => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      data-result-button={p.index}
      aria-pressed={p.selected}
      onClick={() => p.onSelect(p.index)}
      className={cx(
        'h-5 shrink-0 rounded px-1.5 font-mono text-2xs font-medium',
        p.selected ? 'bg-accent-strong text-white' : 'bg-[var(--surface-chip)] text-fg-muted hover:text-fg',
        p.failed && (p.selected ? 'bg-rose-600' : 'text-rose-400'),
      )}
    >
      {p.children}
    </button>
  );
}
