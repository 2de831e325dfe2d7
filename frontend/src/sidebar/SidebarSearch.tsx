import { Search } from 'lucide-react';
import type { KeyboardEvent, ReactNode } from 'react';
import { cx } from '@/ui/cx';

interface Props {
  label: string;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
  onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => void;
  className?: string;
  inputClassName: string;
  // Drawn inside the field, at its end.
  children?: ReactNode;
}

// A sidebar's search field, with the magnifier inside it.
export function SidebarSearch({ label, value, placeholder, onChange, onKeyDown, className, inputClassName, children }: Props) {
  return (
    <div className={cx('relative', className)}>
      <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-fg-faint" />
      <input
        aria-label={label}
        value={value}
        placeholder={placeholder}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        className={cx(
          'h-7 w-full rounded-md bg-[var(--surface-input)] pl-7 text-fg ring-1 ring-[var(--border-input)] ring-inset outline-none placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70',
          inputClassName,
        )}
      />
      {children}
    </div>
  );
}
