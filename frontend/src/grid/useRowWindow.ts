import { useLayoutEffect, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  elementScroll,
  observeElementOffset,
  observeElementRect,
  Virtualizer,
  type PartialKeys,
  type VirtualizerOptions,
} from '@tanstack/react-virtual';

type Options = PartialKeys<
  VirtualizerOptions<HTMLDivElement, Element>,
  'observeElementRect' | 'observeElementOffset' | 'scrollToFn' | 'onChange'
>;

// The rows' virtualiser, like useVirtualizer except that a change (a scroll, mostly) goes to
// `moved` first and renders only when it returns false: the grid writes a window that only
// moved straight into the rows' elements, and renders when their structure has to change.
export function useRowWindow(options: Options, moved: (v: Virtualizer<HTMLDivElement, Element>) => boolean) {
  const [, rerender] = useReducer((x: number) => x + 1, 0);
  const movedRef = useRef(moved);
  movedRef.current = moved;
  const resolved: VirtualizerOptions<HTMLDivElement, Element> = {
    observeElementRect,
    observeElementOffset,
    scrollToFn: elementScroll,
    ...options,
    onChange: (v, sync) => {
      if (movedRef.current(v)) return;
      if (sync) flushSync(rerender);
      else rerender();
    },
  };
  const [instance] = useState(() => new Virtualizer(resolved));
  instance.setOptions(resolved);
  useLayoutEffect(() => instance._didMount(), [instance]);
  useLayoutEffect(() => instance._willUpdate());
  return instance;
}
