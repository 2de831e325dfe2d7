import { isMac, keyLabel } from '@/lib/keys';
import { KeyHint } from '@/ui/buttons';

// The keys of a shortcut as separate chips, in the platform's own names.
export function keyChips(combo: string, onMac = isMac): string[] {
  return onMac ? [...combo] : keyLabel(combo, false).split('+');
}

// Keys and what they do, shown by an empty results pane.
export function KeyHintList({ hints }: { hints: [string, string][] }) {
  return (
    <div className="flex h-full flex-1 flex-col items-center justify-center gap-2 text-xs text-fg-subtle">
      {hints.map(([combo, what]) => (
        <span key={what} className="inline-flex items-center gap-1">
          {keyChips(combo).map((k, i) => (
            <KeyHint key={i}>{k}</KeyHint>
          ))}{' '}
          {what}
        </span>
      ))}
    </div>
  );
}
