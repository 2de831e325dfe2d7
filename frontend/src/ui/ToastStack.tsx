import { AlertCircle, CheckCircle2, Info, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import type { Toast } from '@/store/types';
import { cx } from './cx';
import { ERROR_TOAST_MS, TOAST_MS, ToastTimer } from './toastTimer';

function ToastItem({ toast, onDismiss }: { toast: Toast; onDismiss: (id: number) => void }) {
  const timer = useRef<ToastTimer | null>(null);
  useEffect(() => {
    const t = new ToastTimer(toast.kind === 'error' ? ERROR_TOAST_MS : TOAST_MS, () => onDismiss(toast.id));
    timer.current = t;
    t.start();
    return () => t.stop();
  }, [toast.id, toast.kind, onDismiss]);

  const icon =
    toast.kind === 'success' ? (
      <CheckCircle2 className="size-4 text-emerald-400 light:text-emerald-600" />
    ) : toast.kind === 'error' ? (
      <AlertCircle className="size-4 text-rose-400 light:text-rose-600" />
    ) : (
      <Info className="size-4 text-accent" />
    );

  return (
    <div
      role={toast.kind === 'error' ? 'alert' : 'status'}
      onMouseEnter={() => timer.current?.pause()}
      onMouseLeave={() => timer.current?.resume()}
      className="pointer-events-auto flex items-start gap-2.5 rounded-lg bg-raised px-3 py-2.5 shadow-[var(--shadow-pop)]"
    >
      <span className="mt-0.5 shrink-0">{icon}</span>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium text-fg">{toast.title}</div>
        {toast.detail && (
          <div className="selectable mt-0.5 line-clamp-4 font-mono text-xs break-words whitespace-pre-wrap text-fg-muted">
            {toast.detail}
          </div>
        )}
      </div>
      <button
        type="button"
        aria-label="Dismiss notification"
        title="Dismiss notification"
        onClick={() => onDismiss(toast.id)}
        className={cx('-mr-1 flex size-5 shrink-0 items-center justify-center rounded text-fg-faint hover:bg-hover hover:text-fg')}
      >
        <X className="size-3.5" />
      </button>
    </div>
  );
}

// Each toast asks onDismiss to go when its time is up or its close button is pressed.
export function ToastStack({ toasts, onDismiss }: { toasts: Toast[]; onDismiss: (id: number) => void }) {
  // Outside the application root and excluded from the dialog library's hiding, so a toast
  // raised from an open dialog is still announced.
  return createPortal(
    <div data-radix-aria-hidden-exclude="" data-toast-stack="" className="pointer-events-none fixed right-4 bottom-4 z-[70] flex w-[340px] flex-col gap-2">
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} onDismiss={onDismiss} />
      ))}
    </div>,
    document.body,
  );
}
