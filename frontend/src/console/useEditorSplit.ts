import { useCallback, useState, type RefObject } from 'react';

// The editor's share of the tab's height, changed by dragging the divider below it.
export function useEditorSplit(host: RefObject<HTMLElement | null>, initial: number, min: number, max: number) {
  const [split, setSplit] = useState(initial);
  const onDrag = useCallback(
    (e: React.PointerEvent) => {
      e.preventDefault();
      const box = host.current?.getBoundingClientRect();
      if (!box) return;
      const move = (ev: PointerEvent) => setSplit(Math.min(max, Math.max(min, (ev.clientY - box.top) / box.height)));
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    },
    [host, min, max],
  );
  return { split, setSplit, onDrag };
}
