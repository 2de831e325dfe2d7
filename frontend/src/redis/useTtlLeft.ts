import { useEffect, useState } from 'react';

// The milliseconds left of a TTL read at readAt, ticking each second while there is one.
export function useTtlLeft(ttlMs: number, readAt: number): number {
  const [now, setNow] = useState(() => Date.now());
  const counting = ttlMs >= 0 && readAt > 0;
  useEffect(() => {
    if (!counting) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [counting, ttlMs, readAt]);
  return counting ? Math.max(0, ttlMs - Math.max(0, now - readAt)) : ttlMs;
}
