import { useEffect, useEffectEvent, type RefObject } from 'react';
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
  const onKey = useEffectEvent((e: KeyboardEvent) => {
    if (state.blocked || isModalOpen()) return;
    const mod = e.metaKey || e.ctrlKey;
    if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
      e.preventDefault();
      filterRef.current?.focus();
      filterRef.current?.select();
      return;
    }
    if (!state.selectMode || isTextTarget(e.target)) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      state.leave();
    } else if (mod && e.key.toLowerCase() === 'a') {
      e.preventDefault();
      state.selectAll();
    } else if ((e.key === 'Backspace' || e.key === 'Delete') && state.selectedCount > 0) {
      e.preventDefault();
      state.deleteSelected();
    }
  });
  useEffect(() => {
    if (!active) return;
    const listener = (e: KeyboardEvent) => onKey(e);
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, [active]);
}
