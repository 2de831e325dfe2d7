import { useEffect, useRef, useState } from 'react';
import { PopupMenu } from '@/ui/PopupMenu';
import { currentTimestamp, unixTimestamp, uuidV4, uuidV7 } from './generators';

export type EditDirection = 'down' | 'right' | undefined;

export interface InlineCellEditorProps {
  initial: string;
  colType: string;
  numeric: boolean;
  onCommit: (value: string | null, direction: EditDirection) => void;
  onCancel: () => void;
}

// A one-line input over the cell; it commits at most once.
export function InlineCellEditor({ initial, colType, numeric, onCommit, onCancel }: InlineCellEditorProps) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const menuOpen = useRef(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const commit = (value: string | null, direction: EditDirection) => {
    if (done.current) return;
    done.current = true;
    onCommit(value, direction);
  };
  const cancel = () => {
    if (done.current) return;
    done.current = true;
    onCancel();
  };
  const replace = (text: string) => {
    const el = input.current;
    if (!el) return;
    el.value = text;
    requestAnimationFrame(() => {
      el.focus();
      el.select();
    });
  };

  return (
    <>
      <input
        ref={input}
        aria-label="Cell value"
        defaultValue={initial}
        spellCheck={false}
        autoComplete="off"
        className="absolute inset-0 z-[4] w-full bg-[var(--surface-grid-editor)] px-2 font-mono text-[12px] text-fg no-underline ring-2 ring-accent outline-none ring-inset"
        style={{ textAlign: numeric ? 'right' : 'left', textDecoration: 'none' }}
        onMouseDown={(e) => e.stopPropagation()}
        onDoubleClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          e.stopPropagation();
          const mod = e.metaKey || e.ctrlKey;
          if (e.key === 'Enter') {
            e.preventDefault();
            commit(e.currentTarget.value, 'down');
          } else if (e.key === 'Tab') {
            e.preventDefault();
            commit(e.currentTarget.value, 'right');
          } else if (e.key === 'Escape') {
            e.preventDefault();
            cancel();
          } else if (mod && e.shiftKey && (e.key === 'Backspace' || e.key === 'Delete')) {
            e.preventDefault();
            commit(null, 'down');
          }
        }}
        onBlur={(e) => {
          if (!menuOpen.current) commit(e.currentTarget.value, undefined);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          menuOpen.current = true;
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      />
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          onClose={() => {
            setMenu(null);
            requestAnimationFrame(() => {
              menuOpen.current = false;
              if (!done.current) input.current?.focus();
            });
          }}
          items={[
            { label: 'Insert UUID v4', onSelect: () => replace(uuidV4()) },
            { label: 'Insert UUID v7', onSelect: () => replace(uuidV7()) },
            { label: 'Insert Current Timestamp', onSelect: () => replace(currentTimestamp(colType)) },
            { label: 'Insert Unix Timestamp', onSelect: () => replace(unixTimestamp()) },
            'separator',
            { label: 'Set NULL', shortcut: '⇧⌘⌫', onSelect: () => commit(null, 'down') },
          ]}
        />
      )}
    </>
  );
}
