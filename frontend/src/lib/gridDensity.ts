import { useSyncExternalStore } from 'react';
import { GRID_DENSITY_KEY } from './constants';
import { readStorage, writeStorage } from './storage';

export type GridDensity = 'compact' | 'comfortable';

let density: GridDensity = readStorage(GRID_DENSITY_KEY) === 'comfortable' ? 'comfortable' : 'compact';
const listeners = new Set<() => void>();

export function getGridDensity(): GridDensity {
  return density;
}

export function toggleGridDensity(): void {
  density = density === 'compact' ? 'comfortable' : 'compact';
  writeStorage(GRID_DENSITY_KEY, density);
  for (const l of [...listeners]) l();
}

export function useGridDensity(): GridDensity {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getGridDensity,
  );
}
