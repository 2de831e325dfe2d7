import { useCallback, useEffect, useEffectEvent, useRef, useState, type PointerEvent } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { errorMessage } from '@/lib/errors';
import { railWorkspaces } from '@/lib/workspace';
import { useAppStore } from '@/store/appStore';
import { reorderIds, reorderRail } from './railModel';

export interface RailDrag {
  key: string;
  startY: number;
  active: boolean;
  drop: { key: string; after: boolean } | null;
}

const DRAG_THRESHOLD = 5;

// Moves the dragged tile on the rail; between two saved connections the saved order
// follows, shown at once and then stored.
function finishDrop(dragged: string, target: string, after: boolean) {
  const a = useAppStore.getState();
  a.setRailOrder(reorderRail(railWorkspaces(a), a.railOrder, dragged, target, after));
  if (dragged.startsWith('conn:') && target.startsWith('conn:')) {
    const ids = reorderIds(
      a.connections.map((c) => c.id),
      dragged.slice(5),
      target.slice(5),
      after,
    );
    const byId = new Map(a.connections.map((c) => [c.id, c]));
    a.set({ connections: ids.map((id, i) => ({ ...byId.get(id)!, sortOrder: i + 1 })) });
    ConnectionService.ReorderConnections(ids).catch((err) => a.toast('error', 'Could not save order', errorMessage(err)));
  }
}

// Reordering the rail's workspace tiles with the pointer. A press becomes a drag once it
// moves 5 px; onMove hears each step of a drag, and the click that ends one is swallowed.
export function useRailDrag(onMove: () => void) {
  const [drag, setDrag] = useState<RailDrag | null>(null);
  const dragRef = useRef<RailDrag | null>(null);
  const suppressClick = useRef(false);
  const tileRefs = useRef(new Map<string, HTMLButtonElement>());
  const moved = useEffectEvent(() => onMove());

  // Drop position: before or after the tile whose vertical centre is nearest.
  const dropAt = useCallback((y: number, dragged: string) => {
    let best: { key: string; after: boolean; dist: number } | null = null;
    for (const [key, el] of tileRefs.current) {
      const r = el.getBoundingClientRect();
      const mid = r.top + r.height / 2;
      const dist = Math.abs(y - mid);
      if (!best || dist < best.dist) best = { key, after: y > mid, dist };
    }
    if (!best || best.key === dragged) return null;
    return { key: best.key, after: best.after };
  }, []);

  // The window's listeners live for one press.
  const pressed = drag !== null;
  useEffect(() => {
    if (!pressed) return;
    const onPointerMove = (ev: globalThis.PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.active && Math.abs(ev.clientY - d.startY) < DRAG_THRESHOLD) return;
      const next = { ...d, active: true, drop: dropAt(ev.clientY, d.key) };
      dragRef.current = next;
      setDrag(next);
      moved();
    };
    const onUp = () => {
      const d = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      if (!d || !d.active) return;
      suppressClick.current = true;
      requestAnimationFrame(() => (suppressClick.current = false));
      if (d.drop) finishDrop(d.key, d.drop.key, d.drop.after);
    };
    window.addEventListener('pointermove', onPointerMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
    return () => {
      window.removeEventListener('pointermove', onPointerMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
    };
  }, [pressed, dropAt]);

  const press = (ev: PointerEvent, key: string) => {
    const d = { key, startY: ev.clientY, active: false, drop: null };
    dragRef.current = d;
    setDrag(d);
  };

  // Registers a tile's element under its key, for finding the drop position.
  const tileRef = (key: string) => (el: HTMLButtonElement | null) => {
    if (el) tileRefs.current.set(key, el);
    else tileRefs.current.delete(key);
  };

  return { drag, dragging: !!drag?.active, dragRef, suppressClick, press, tileRef };
}

export type RailDragState = ReturnType<typeof useRailDrag>;
