import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { keyLabel } from '@/lib/keys';
import { cx } from './cx';
import { pushKeyLayer } from './keyLayers';

export interface PopupMenuItem {
  label: string;
  icon?: ReactNode;
  shortcut?: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}

export type PopupMenuEntry = PopupMenuItem | 'separator';

const MARGIN = 8;

export function PopupMenu({ x, y, items, onClose }: { x: number; y: number; items: PopupMenuEntry[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const [highlight, setHighlight] = useState(-1);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const left = Math.max(MARGIN, Math.min(x, window.innerWidth - r.width - MARGIN));
    const top = Math.max(MARGIN, Math.min(y, window.innerHeight - r.height - MARGIN));
    setPos({ left, top });
  }, [x, y, items.length]);

  const choose = (i: number) => {
    const item = items[i];
    if (!item || item === 'separator' || item.disabled) return;
    onCloseRef.current();
    item.onSelect();
  };

  const enabled = items.map((it, i) => (it !== 'separator' && !it.disabled ? i : -1)).filter((i) => i >= 0);

  const stateRef = useRef({ highlight, enabled, choose });
  stateRef.current = { highlight, enabled, choose };

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onCloseRef.current();
    };
    // A menu opened over a dialog is the upper layer: its keys come first.
    const onKey = (e: KeyboardEvent) => {
      const { highlight: h, enabled: en, choose: ch } = stateRef.current;
      if (e.key === 'Escape') onCloseRef.current();
      else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        if (en.length) {
          const at = en.indexOf(h);
          const next =
            e.key === 'ArrowDown'
              ? en[at < 0 ? 0 : (at + 1) % en.length]
              : en[at < 0 ? en.length - 1 : (at - 1 + en.length) % en.length];
          setHighlight(next);
        }
      } else if (e.key === 'Enter') {
        if (h >= 0) ch(h);
      } else return false;
      return true;
    };
    const onBlur = () => onCloseRef.current();
    window.addEventListener('mousedown', onDown, true);
    const popLayer = pushKeyLayer(onKey);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      popLayer();
      window.removeEventListener('blur', onBlur);
    };
  }, []);

  return createPortal(
    <div
      ref={ref}
      role="menu"
      onContextMenu={(e) => e.preventDefault()}
      style={{ left: pos.left, top: pos.top }}
      className="pointer-events-auto fixed z-[60] min-w-[200px] rounded-lg bg-panel p-1 text-sm text-fg shadow-[var(--shadow-pop)]"
    >
      {items.map((item, i) =>
        item === 'separator' ? (
          <div key={`sep-${i}`} role="separator" className="mx-1 my-1 h-px bg-line-soft" />
        ) : (
          <div
            key={`${item.label}-${i}`}
            role="menuitem"
            aria-disabled={item.disabled || undefined}
            onMouseEnter={() => !item.disabled && setHighlight(i)}
            onMouseLeave={() => setHighlight(-1)}
            onClick={() => choose(i)}
            className={cx(
              'flex h-7 items-center gap-2 rounded-md px-2',
              item.disabled ? 'opacity-40' : 'cursor-default',
              highlight === i && (item.danger ? 'bg-rose-500/90 text-white' : 'bg-accent-strong text-white'),
              highlight !== i && item.danger && 'text-rose-400 light:text-rose-600',
            )}
          >
            <span className="flex size-4 items-center justify-center [&_svg]:size-3.5">{item.icon}</span>
            <span className="flex-1 truncate">{item.label}</span>
            {item.shortcut && <span className={cx('text-xs', highlight === i ? 'text-white/80' : 'text-fg-faint')}>{keyLabel(item.shortcut)}</span>}
          </div>
        ),
      )}
    </div>,
    document.body,
  );
}
