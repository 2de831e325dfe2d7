import type { KeyboardEvent } from 'react';

// Escape closes an inline form without reaching the tab or dialog around it.
export const closeOnEscape = (close: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    close();
  }
};
