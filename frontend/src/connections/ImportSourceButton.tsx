import type { ImportSource } from '@/api/gen/types';
import { cx } from '@/ui/cx';

// One app the import reads from, with how many connections it holds.
export function ImportSourceButton({ source, chosen, onChoose }: { source: ImportSource; chosen: boolean; onChoose: () => void }) {
  return (
    <button
      type="button"
      disabled={!source.detected}
      onClick={onChoose}
      title={source.detected ? source.path : `${source.name} not found in ~/Library/Application Support`}
      className={cx(
        'flex h-8 items-center gap-2 rounded-md px-2.5 text-sm ring-1 ring-inset transition-colors',
        chosen ? 'bg-accent/15 text-fg ring-accent/60' : 'bg-[var(--surface-chip)] text-fg-muted ring-line-soft hover:text-fg',
        !source.detected && 'cursor-default opacity-50 hover:text-fg-muted',
      )}
    >
      <span className={cx('size-1.5 rounded-full', source.detected ? 'bg-emerald-400' : 'bg-fg-faint')} />
      <span className="font-medium">{source.name}</span>
      <span className="text-xs text-fg-subtle tabular-nums">{source.detected ? source.count : 'Not found'}</span>
    </button>
  );
}
