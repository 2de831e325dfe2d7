import type { Virtualizer } from '@tanstack/react-virtual';
import { ROW_NUMBER_WIDTH } from './gridModel';
import type { RowLayout } from './gridTypes';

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

// Scrolls the grid sideways just enough to show column `c` whole beside the pinned ones.
export function revealColumn(el: HTMLElement | null, layout: RowLayout, c: number) {
  const i = layout.cols.indexOf(c);
  if (!el || i < 0 || i < layout.pinnedCount) return;
  let left = ROW_NUMBER_WIDTH;
  for (let k = 0; k < i; k++) left += layout.widths[k];
  const pinnedWidth = layout.widths.slice(0, layout.pinnedCount).reduce((a, b) => a + b, 0);
  const visibleLeft = el.scrollLeft + ROW_NUMBER_WIDTH + pinnedWidth;
  const right = left + layout.widths[i];
  if (left < visibleLeft) el.scrollLeft = left - ROW_NUMBER_WIDTH - pinnedWidth;
  else if (right > el.scrollLeft + el.clientWidth) el.scrollLeft = right - el.clientWidth;
}
