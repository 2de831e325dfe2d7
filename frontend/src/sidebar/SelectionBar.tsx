import { X } from 'lucide-react';
import { PushButton } from '@/ui/buttons';

// Shown while several tables are picked.
export function SelectionBar({ count, onExport, onClear }: { count: number; onExport?: () => void; onClear: () => void }) {
  return (
    <div className="mx-2 mb-1.5 flex shrink-0 items-center gap-1.5 rounded-md bg-accent/12 px-2 py-1 text-xs text-fg">
      <span className="flex-1 font-medium tabular-nums">{count} selected</span>
      {onExport && (
        <PushButton size="xs" variant="ghost" onClick={onExport}>
          Export…
        </PushButton>
      )}
      <PushButton size="xs" variant="ghost" icon={<X className="size-3" />} onClick={onClear}>
        Clear
      </PushButton>
    </div>
  );
}
