export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 420;
export const SIDEBAR_DEFAULT = 252;
export const SPLIT_MIN = 25;
export const SPLIT_MAX = 75;
export const LOG_LINES_KEPT = 4000;

export function clampSidebar(width: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

// A stored width outside the range is ignored.
export function storedSidebarWidth(raw: string | null): number {
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n >= SIDEBAR_MIN && n <= SIDEBAR_MAX ? n : SIDEBAR_DEFAULT;
}

export function splitPercent(pointerX: number, left: number, width: number): number {
  const pct = Math.round(((pointerX - left) / width) * 1000) / 10;
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, pct));
}
