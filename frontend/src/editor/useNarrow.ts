import { useEffect, useState } from 'react';

const NARROW = 620;

// Whether the element is narrower than the toolbar needs.
export function useNarrow(host: React.RefObject<HTMLElement | null>) {
  const [narrow, setNarrow] = useState(false);
  useEffect(() => {
    const el = host.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setNarrow(el.clientWidth < NARROW));
    ro.observe(el);
    return () => ro.disconnect();
  }, [host]);
  return narrow;
}
