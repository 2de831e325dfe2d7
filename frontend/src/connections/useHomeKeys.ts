import { useEffect, useRef, type RefObject } from 'react';
import { isModalOpen } from '@/ui/ModalFrame';

const isTextTarget = (el: EventTarget | null) => el instanceof HTMLElement && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));

export interface HomeKeyState {
  // A dialog of the home is open: its keys are its own.
  blocked: boolean;
  selectMode: boolean;
  selectedCount: number;
  leave: () => void;
  selectAll: () => void;
  deleteSelected: () => void;
}

// Keys of the Connections home while it is the active screen: Ctrl+F to the filter; in
// select mode Escape leaves it, Ctrl+A selects every shown card, Delete or Backspace asks to
// delete the selection.
export function useHomeKeys(active: boolean, filterRef: RefObject<HTMLInputElement | null>, state: HomeKeyState) {
  // One listener for as long as the screen is active, reading the latest state.
  const latest = useRef(state);
  latest.current = state;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      const k = latest.current;
      if (k.blocked || isModalOpen()) return;
      const mod = e.metaKey || e.ctrlKey;
      if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        filterRef.current?.focus();
        filterRef.current?.select();
        return;
      }
      if (!k.selectMode || isTextTarget(e.target)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        k.leave();
      } else if (mod && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        k.selectAll();
      } else if ((e.key === 'Backspace' || e.key === 'Delete') && k.selectedCount > 0) {
        e.preventDefault();
        k.deleteSelected();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, filterRef]);
}
