import { formatCount } from '@/lib/format';
import { LoadingSpinner, PushButton } from '@/ui/buttons';

interface Props {
  listed: number;
  total: number;
  applied: string;
  searching: number | null;
  separator: string;
  onStop: () => void;
}

// A scan going on by itself, and how many keys are listed of how many the database holds.
export function KeyBrowserStatus({ listed, total, applied, searching, separator, onStop }: Props) {
  return (
    <>
      {searching !== null && (
        <div role="status" data-scan-progress="" className="flex shrink-0 items-center gap-2 border-t border-line-soft px-3 py-1.5 text-2xs text-fg-muted">
          <LoadingSpinner className="size-3 shrink-0" />
          <span className="min-w-0 flex-1 truncate">
            Searching {formatCount(total)} keys for “{applied}”… {formatCount(searching)} found
          </span>
          <PushButton variant="subtle" size="xs" onClick={onStop}>
            Stop
          </PushButton>
        </div>
      )}
      <div className="flex h-7 shrink-0 items-center gap-2 border-t border-line-soft px-3 text-2xs text-fg-subtle">
        <span data-key-count="" className="tabular-nums">
          {formatCount(listed)}
          {total > listed ? ` of ${formatCount(total)}` : ''}
          {Math.max(total, listed) === 1 ? ' key' : ' keys'}
        </span>
        {separator && (
          <span className="ml-auto font-mono" title="Key tree separator">
            sep “{separator}”
          </span>
        )}
      </div>
    </>
  );
}
