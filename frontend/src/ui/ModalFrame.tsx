import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { IconButton } from './buttons';
import { cx } from './cx';
import { pushKeyLayer } from './keyLayers';

// Open frames, newest last.
const openFrames: symbol[] = [];

export function isModalOpen(): boolean {
  return openFrames.length > 0;
}

export interface ModalFrameProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  width?: number;
  accent?: 'danger';
}

export function ModalFrame({ open, onClose, title, subtitle, children, footer, width = 520, accent }: ModalFrameProps) {
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const token = Symbol('modal');
    openFrames.push(token);
    const previous = document.activeElement as HTMLElement | null;
    const popLayer = pushKeyLayer((e) => {
      if (e.key !== 'Escape') return false;
      onCloseRef.current();
      return true;
    });
    return () => {
      popLayer();
      const at = openFrames.indexOf(token);
      if (at >= 0) openFrames.splice(at, 1);
      if (openFrames.length === 0 && previous) {
        requestAnimationFrame(() => {
          if (previous.isConnected) previous.focus();
        });
      }
    };
  }, [open]);

  return (
    <Dialog.Root open={open} modal>
      <Dialog.Portal>
        <Dialog.Overlay
          className="fixed inset-0 z-40 bg-black/55"
          onMouseDown={(e) => {
            if (e.target === e.currentTarget) onCloseRef.current();
          }}
        />
        <Dialog.Content
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          onCloseAutoFocus={(e) => e.preventDefault()}
          style={{ width, maxWidth: 'calc(100vw - 32px)' }}
          className={cx(
            'fixed top-[6vh] left-1/2 z-40 flex max-h-[84vh] -translate-x-1/2 flex-col overflow-hidden rounded-xl bg-panel text-fg shadow-[var(--shadow-pop)] outline-none',
            accent === 'danger' && 'ring-1 ring-rose-500/50',
          )}
        >
          {accent === 'danger' && <div data-accent="danger" className="h-[2px] shrink-0 bg-production" />}
          <div className="flex shrink-0 items-start gap-3 border-b border-line-soft px-4 pt-3 pb-2.5">
            <div className="min-w-0 flex-1">
              <Dialog.Title className="truncate text-base font-semibold">{title}</Dialog.Title>
              {subtitle && <div className="mt-0.5 truncate text-xs text-fg-subtle">{subtitle}</div>}
            </div>
            <IconButton label="Close" size="sm" onClick={() => onCloseRef.current()}>
              <X className="size-3.5" />
            </IconButton>
          </div>
          <div className="min-h-0 flex-1 overflow-auto px-4 py-3">{children}</div>
          {footer && <div className="flex shrink-0 items-center justify-end gap-2 border-t border-line-soft px-4 py-2.5">{footer}</div>}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
