export const SPLIT_MIN = 0.12;
export const SPLIT_MAX = 0.85;

// Drags a horizontal divider: the pointer's height within the box, as a share kept between
// SPLIT_MIN and SPLIT_MAX, until the pointer is released.
export function startSplitDrag(e: React.PointerEvent, box: HTMLElement | null, set: (share: number) => void) {
  e.preventDefault();
  const rect = box?.getBoundingClientRect();
  if (!rect) return;
  const move = (ev: PointerEvent) => set(Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, (ev.clientY - rect.top) / rect.height)));
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}
