import type { Virtualizer } from '@tanstack/react-virtual';

// Horizontal offset for the column virtualiser. It hears only scroll events that moved
// sideways, and reads the offset in the capture phase, which runs before the row
// virtualiser's listener renders the rows scrolled in: read after that render, the offset
// would force a layout of the changed document in the middle of every scroll event.
export function observeScrollLeft(instance: Virtualizer<HTMLDivElement, Element>, cb: (offset: number, isScrolling: boolean) => void) {
  const el = instance.scrollElement;
  const win = instance.targetWindow;
  if (!el || !win) return;
  let last = el.scrollLeft;
  let timer = 0;
  const onScroll = () => {
    const left = el.scrollLeft;
    if (left === last) return;
    last = left;
    cb(left, true);
    win.clearTimeout(timer);
    timer = win.setTimeout(() => cb(last, false), instance.options.isScrollingResetDelay);
  };
  el.addEventListener('scroll', onScroll, { capture: true, passive: true });
  return () => {
    el.removeEventListener('scroll', onScroll, { capture: true });
    win.clearTimeout(timer);
  };
}
