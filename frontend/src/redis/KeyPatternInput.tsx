import { Search } from 'lucide-react';
import { useState } from 'react';

// The SCAN pattern: Enter searches with it, Escape goes back to every key.
export function KeyPatternInput({ onSearch, onReset }: { onSearch: (pattern: string) => void; onReset: () => void }) {
  const [pattern, setPattern] = useState('*');
  return (
    <div className="shrink-0 px-2 pt-1.5 pb-2">
      <div className="relative">
        <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-fg-faint" />
        <input
          aria-label="Key pattern"
          value={pattern}
          placeholder="SCAN pattern (e.g. user:*) ↩"
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setPattern(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              const next = pattern.trim() || '*';
              setPattern(next);
              onSearch(next);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              setPattern('*');
              onReset();
            }
          }}
          className="h-7 w-full rounded-md bg-[var(--surface-input)] pr-2 pl-7 font-mono text-xs text-fg ring-1 ring-[var(--border-input)] outline-none ring-inset placeholder:font-sans placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70"
        />
      </div>
    </div>
  );
}
