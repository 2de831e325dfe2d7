import { useEffect, type RefObject } from 'react';

// ⌘F or Ctrl+F (without Shift or Alt) focuses and selects the tab's filter field while the
// tab is active.
export function useFindShortcut(active: boolean, field: RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        field.current?.focus();
        field.current?.select();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, field]);
}
