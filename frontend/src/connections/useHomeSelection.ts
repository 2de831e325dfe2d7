import { useState } from 'react';
import type { Connection } from '@/api/gen/types';
import { selectAll, toggleSelection, type Selection } from './homeModel';

const none: Selection = { selected: new Set(), anchor: null };

// Select mode of the Connections home. Deleted connections drop out of the selection.
export function useHomeSelection(connections: Connection[], order: string[]) {
  const [selectMode, setSelectMode] = useState(false);
  const [selection, setSelection] = useState<Selection>(none);
  const existing = new Set(connections.map((c) => c.id));
  const selected = new Set([...selection.selected].filter((id) => existing.has(id)));

  return {
    selectMode,
    selected,
    enter: () => setSelectMode(true),
    leave: () => {
      setSelectMode(false);
      setSelection(none);
    },
    // A card clicked in select mode (or with Ctrl): Shift extends from the last one clicked.
    toggle: (id: string, shift: boolean) => {
      setSelectMode(true);
      setSelection((sel) => toggleSelection({ selected: new Set([...sel.selected].filter((x) => existing.has(x))), anchor: sel.anchor }, id, shift, order));
    },
    // Exactly these, as a folder's "Select N Connections" and Ctrl+A choose.
    choose: (ids: string[]) => {
      setSelectMode(true);
      setSelection({ selected: new Set(ids), anchor: null });
    },
    // A section's checkbox adds or removes its cards.
    setMany: (ids: string[], on: boolean) =>
      setSelection((sel) => {
        const next = new Set(sel.selected);
        for (const id of ids) {
          if (on) next.add(id);
          else next.delete(id);
        }
        return { selected: next, anchor: sel.anchor };
      }),
    toggleAll: () => setSelection((s) => ({ selected: selectAll(selected, order), anchor: s.anchor })),
    drop: (id: string) => setSelection((s) => ({ selected: new Set([...s.selected].filter((x) => x !== id)), anchor: s.anchor })),
  };
}

export type HomeSelection = ReturnType<typeof useHomeSelection>;
