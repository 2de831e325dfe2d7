import { useEffect, useRef, type ReactNode } from 'react';
import { cx } from '@/ui/cx';

// A panel under its toolbar button; closes on a click outside or Escape.
export function Popover({ onClose, children, className, align = 'left' }: { onClose: () => void; children: ReactNode; className?: string; align?: 'left' | 'right' }) {
  const ref = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    const down = (e: MouseEvent) => {
      const el = ref.current;
      // The wrapper holds the panel and the button that toggles it.
      if (!el || (el.parentElement ?? el).contains(e.target as Node)) return;
      onCloseRef.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      onCloseRef.current();
    };
    window.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('mousedown', down, true);
      window.removeEventListener('keydown', key, true);
    };
  }, []);
  return (
    <div
      ref={ref}
      role="dialog"
      className={cx(
        'absolute top-full z-30 mt-1.5 rounded-lg bg-panel text-sm text-fg shadow-[var(--shadow-pop)]',
        align === 'right' ? 'right-0' : 'left-0',
        className,
      )}
    >
      {children}
    </div>
  );
}
