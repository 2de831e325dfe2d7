import { Search, X } from 'lucide-react';
import type { RefObject } from 'react';

// The Connections home's filter: Escape or the clear button empties it.
export function HomeFilterField({ value, onChange, inputRef }: { value: string; onChange: (text: string) => void; inputRef: RefObject<HTMLInputElement | null> }) {
  return (
    <div className="relative ml-2 w-56">
      <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-fg-faint" />
      <input
        ref={inputRef}
        value={value}
        aria-label="Filter connections"
        placeholder="Filter connections…"
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            onChange('');
          }
        }}
        className="h-7 w-full rounded-md bg-[var(--surface-input)] pr-7 pl-7 text-sm ring-1 ring-[var(--border-input)] outline-none ring-inset placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70"
      />
      {value && (
        <button
          type="button"
          aria-label="Clear filter"
          onClick={() => {
            onChange('');
            inputRef.current?.focus();
          }}
          className="absolute top-1/2 right-1.5 -translate-y-1/2 rounded p-0.5 text-fg-faint hover:text-fg"
        >
          <X className="size-3" />
        </button>
      )}
    </div>
  );
}
