import { useRef, useState, type PointerEvent } from 'react';

// Pointer drags of the Connections home: a connection onto a folder target, and a folder
// before or after another folder. Drop targets are marked in the markup:
// data-drop-folder="<name>" ("" is Ungrouped) and data-folder-row="<name>".

export interface ConnectionDrag {
  id: string;
  name: string;
  x: number;
  y: number;
  target: string | null;
}

export interface FolderDrag {
  name: string;
  x: number;
  y: number;
  mark: { target: string; before: boolean } | null;
}

function dropFolderAt(x: number, y: number): string | null {
  const el = document.elementFromPoint(x, y)?.closest('[data-drop-folder]');
  return el ? el.getAttribute('data-drop-folder') : null;
}

function folderMarkAt(x: number, y: number, dragged: string, scope: Element | null): FolderDrag['mark'] {
  let best: FolderDrag['mark'] = null;
  let distance = Infinity;
  for (const el of (scope ?? document).querySelectorAll('[data-folder-row]')) {
    const name = el.getAttribute('data-folder-row')!;
    if (name === dragged) continue;
    const r = el.getBoundingClientRect();
    const centre = r.top + r.height / 2;
    if (Math.abs(y - centre) < distance) {
      distance = Math.abs(y - centre);
      best = { target: name, before: y < centre };
    }
  }
  return best;
}

function follow(
  e: PointerEvent,
  threshold: number,
  onMove: (x: number, y: number, started: boolean) => void,
  onEnd: (dragged: boolean) => void,
) {
  const x0 = e.clientX;
  const y0 = e.clientY;
  let started = false;
  const move = (ev: globalThis.PointerEvent) => {
    if (!started && Math.hypot(ev.clientX - x0, ev.clientY - y0) < threshold) return;
    if (!started) {
      started = true;
      document.body.style.cursor = 'grabbing';
      document.body.style.userSelect = 'none';
    }
    onMove(ev.clientX, ev.clientY, started);
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
    onEnd(started);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

export function useHomeDrag({ onDropConnection, onReorder }: { onDropConnection: (id: string, folder: string) => void; onReorder: (name: string, target: string, before: boolean) => void }) {
  const [connDrag, setConnDrag] = useState<ConnectionDrag | null>(null);
  const [folderDrag, setFolderDrag] = useState<FolderDrag | null>(null);
  // The click that ends a drag is swallowed.
  const suppressClick = useRef(false);
  const endDrag = () => {
    suppressClick.current = true;
    requestAnimationFrame(() => (suppressClick.current = false));
  };

  // Follows one drag; on release drops at the last position, unless the pointer never moved far enough.
  function start<T>(e: PointerEvent, threshold: number, at: (x: number, y: number) => T, show: (v: T | null) => void, drop: (v: T) => void) {
    let current: T | null = null;
    follow(
      e,
      threshold,
      (x, y) => {
        current = at(x, y);
        show(current);
      },
      (dragged) => {
        show(null);
        if (!dragged) return;
        endDrag();
        if (current !== null) drop(current);
      },
    );
  }

  const startConnection = (e: PointerEvent, id: string, name: string) =>
    start<ConnectionDrag>(
      e,
      6,
      (x, y) => ({ id, name, x, y, target: dropFolderAt(x, y) }),
      setConnDrag,
      (d) => d.target !== null && onDropConnection(id, d.target),
    );

  const startFolder = (e: PointerEvent, name: string) => {
    const scope = (e.currentTarget as Element).closest('[data-folder-scope]');
    start<FolderDrag>(
      e,
      5,
      (x, y) => ({ name, x, y, mark: folderMarkAt(x, y, name, scope) }),
      setFolderDrag,
      (d) => d.mark && onReorder(name, d.mark.target, d.mark.before),
    );
  };

  return { connDrag, folderDrag, suppressClick, startConnection, startFolder };
}

export type HomeDrag = ReturnType<typeof useHomeDrag>;
