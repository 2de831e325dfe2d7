import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { Loader2 } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { cx } from './cx';

export function LoadingSpinner({ className }: { className?: string }) {
  return <Loader2 aria-hidden className={cx('size-3.5 animate-spin text-fg-subtle', className)} />;
}

export function KeyHint({ children, onAccent, className }: { children: string; onAccent?: boolean; className?: string }) {
  return (
    <kbd
      className={cx(
        'inline-flex h-[18px] min-w-[18px] items-center justify-center rounded px-1 font-sans text-2xs font-medium',
        onAccent ? 'bg-white/20 text-white/90' : 'bg-[var(--surface-chip)] text-fg-subtle ring-1 ring-[var(--border-chip)] ring-inset',
        className,
      )}
    >
      {keyLabel(children)}
    </kbd>
  );
}

type Variant = 'default' | 'primary' | 'ghost' | 'subtle' | 'danger';
type Size = 'xs' | 'sm' | 'md';

const variants: Record<Variant, string> = {
  default: 'bg-raised text-fg shadow-[var(--shadow-btn)] ring-1 ring-line ring-inset hover:bg-[var(--btn-hover)]',
  primary: 'bg-accent-strong text-white shadow-[var(--shadow-btn)] hover:brightness-110',
  ghost: 'text-fg-muted hover:bg-hover hover:text-fg',
  subtle: 'bg-[var(--surface-chip)] text-fg-muted hover:bg-[var(--surface-chip-hover)] hover:text-fg',
  danger: 'bg-production text-white shadow-[var(--shadow-btn)] hover:brightness-110',
};

const sizes: Record<Size, string> = {
  xs: 'h-6 gap-1 px-2 text-xs rounded-md',
  sm: 'h-7 gap-1.5 px-2.5 text-sm rounded-md',
  md: 'h-8 gap-2 px-3 text-base rounded-lg',
};

export interface PushButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: Size;
  icon?: ReactNode;
  loading?: boolean;
  kbd?: string;
}

export const PushButton = forwardRef<HTMLButtonElement, PushButtonProps>(function PushButton(
  { variant = 'default', size = 'sm', icon, loading, kbd, disabled, className, children, type = 'button', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || loading}
      className={cx(
        'inline-flex shrink-0 items-center justify-center font-medium whitespace-nowrap transition-[background,transform,filter] duration-100 outline-none select-none',
        'focus-visible:ring-2 focus-visible:ring-accent/60 active:scale-[0.98]',
        'disabled:pointer-events-none disabled:opacity-45',
        variants[variant],
        sizes[size],
        className,
      )}
      {...rest}
    >
      {loading ? <LoadingSpinner className={variant === 'primary' || variant === 'danger' ? 'text-white' : ''} /> : icon}
      {children}
      {kbd && <KeyHint onAccent={variant === 'primary' || variant === 'danger'} className="ml-1">{kbd}</KeyHint>}
    </button>
  );
});

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  active?: boolean;
  size?: 'md' | 'sm';
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, active, size = 'md', className, children, type = 'button', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      aria-label={label}
      title={label}
      className={cx(
        'relative inline-flex shrink-0 items-center justify-center rounded-md text-fg-subtle transition-colors outline-none',
        "before:absolute before:-inset-1 before:content-['']",
        'hover:bg-hover hover:text-fg focus-visible:ring-2 focus-visible:ring-accent/60',
        'disabled:pointer-events-none disabled:opacity-45',
        size === 'md' ? 'size-7' : 'size-6',
        active && 'bg-active text-fg',
        className,
      )}
      {...rest}
    >
      {children}
    </button>
  );
});
