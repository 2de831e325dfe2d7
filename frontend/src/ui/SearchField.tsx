import { Search, X } from 'lucide-react';
import { forwardRef, type InputHTMLAttributes } from 'react';
import { cx } from './cx';

export interface SearchFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'size'> {
  value: string;
  onChange: (value: string) => void;
  // With a clear button while the field holds text.
  clearLabel?: string;
  // Escape empties the field (and goes no further), as list filters do.
  clearOnEscape?: boolean;
  size?: 'sm' | 'xs';
}

// A text field with a search icon, as the list filters use.
export const SearchField = forwardRef<HTMLInputElement, SearchFieldProps>(function SearchField(
  { value, onChange, clearLabel, clearOnEscape, size = 'sm', className, onKeyDown, ...rest },
  ref,
) {
  const small = size === 'xs';
  return (
    <div className={cx('relative', className)}>
      <Search className={cx('pointer-events-none absolute top-1/2 left-2 -translate-y-1/2 text-fg-subtle', small ? 'size-3' : 'size-3.5')} />
      <input
        ref={ref}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        spellCheck={false}
        autoComplete="off"
        onKeyDown={(e) => {
          if (clearOnEscape && e.key === 'Escape') {
            e.preventDefault();
            onChange('');
          }
          onKeyDown?.(e);
        }}
        className={cx(
          'w-full rounded-md bg-[var(--surface-input)] text-fg ring-1 ring-[var(--border-input)] outline-none ring-inset placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70',
          small ? 'h-6 pl-6 text-xs' : 'h-7 pl-7 text-sm',
          clearLabel ? 'pr-7' : 'pr-2',
        )}
        {...rest}
      />
      {clearLabel && value && (
        <button
          type="button"
          aria-label={clearLabel}
          title={clearLabel}
          onClick={() => onChange('')}
          className="absolute top-1/2 right-2 -translate-y-1/2 text-fg-subtle hover:text-fg"
        >
          <X className={small ? 'size-3' : 'size-3.5'} />
        </button>
      )}
    </div>
  );
});
