import { forwardRef, useId, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from 'react';
import { ChevronDown } from 'lucide-react';
import { cx } from './cx';

const field =
  'h-7 w-full rounded-md bg-[var(--surface-input)] px-2 text-base text-fg ring-1 ring-[var(--border-input)] ring-inset outline-none placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70 disabled:opacity-45';

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  mono?: boolean;
}

export const TextInput = forwardRef<HTMLInputElement, TextInputProps>(function TextInput(
  { mono, className, type = 'text', ...rest },
  ref,
) {
  return (
    <input
      ref={ref}
      type={type}
      spellCheck={false}
      autoCorrect="off"
      autoCapitalize="off"
      autoComplete="off"
      className={cx(field, mono && 'font-mono text-sm tabular-nums', className)}
      {...rest}
    />
  );
});

export const Dropdown = forwardRef<HTMLSelectElement, SelectHTMLAttributes<HTMLSelectElement>>(function Dropdown(
  { className, children, ...rest },
  ref,
) {
  return (
    <div className={cx('relative', className)}>
      <select ref={ref} className={cx(field, 'appearance-none pr-7')} {...rest}>
        {children}
      </select>
      <ChevronDown aria-hidden className="pointer-events-none absolute top-1/2 right-2 size-3.5 -translate-y-1/2 text-fg-subtle" />
    </div>
  );
});

export function FormField({ label, hint, children, className }: { label: ReactNode; hint?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <label className={cx('flex flex-col gap-1', className)}>
      <span className="text-xs font-medium text-fg-muted">{label}</span>
      {children}
      {hint && <span className="text-xs text-fg-subtle">{hint}</span>}
    </label>
  );
}

export interface SegmentOption<T extends string> {
  value: T;
  label: ReactNode;
  tone?: string;
}

export function SegmentedControl<T extends string>({
  value,
  options,
  onChange,
  size = 'sm',
  fill,
  label,
}: {
  value: T;
  options: SegmentOption<T>[];
  onChange: (v: T) => void;
  size?: 'sm' | 'xs';
  fill?: boolean;
  label?: string;
}) {
  return (
    <div
      role="radiogroup"
      aria-label={label}
      className={cx('rounded-md bg-[var(--surface-well)] p-0.5 ring-1 ring-line-soft ring-inset', fill ? 'flex w-full' : 'inline-flex')}
    >
      {options.map((o) => (
        <button
          key={o.value || '-'}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          onClick={() => onChange(o.value)}
          className={cx(
            'inline-flex items-center justify-center gap-1.5 rounded px-2 font-medium transition-colors',
            fill && 'flex-1',
            size === 'sm' ? 'h-6 text-sm' : 'h-5 text-xs',
            o.value === value ? cx('bg-raised text-fg shadow-[var(--shadow-btn)]', o.tone) : 'text-fg-subtle hover:text-fg',
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function ToggleSwitch({ checked, onChange, label, disabled }: { checked: boolean; onChange: (v: boolean) => void; label?: ReactNode; disabled?: boolean }) {
  const id = useId();
  return (
    <span className="inline-flex items-center gap-2">
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={cx(
          'relative h-[18px] w-[30px] shrink-0 rounded-full transition-colors disabled:opacity-45',
          checked ? 'bg-accent-strong' : 'bg-active ring-1 ring-line ring-inset',
        )}
      >
        <span
          className={cx('absolute top-[2px] left-0 size-[14px] rounded-full bg-white shadow transition-transform', checked ? 'translate-x-[14px]' : 'translate-x-[2px]')}
        />
      </button>
      {label && (
        <label htmlFor={id} className="text-sm text-fg-muted">
          {label}
        </label>
      )}
    </span>
  );
}
