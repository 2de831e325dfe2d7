import { useEffect, useState } from 'react';
import { on } from '@/bridge';

// The latest progress the back end reported under event; the caller sets the starting point.
export function useProgressEvents<T>(event: string) {
  const [progress, setProgress] = useState<T | null>(null);
  useEffect(() => on(event, (p) => p && setProgress(p as T)), [event]);
  return [progress, setProgress] as const;
}
