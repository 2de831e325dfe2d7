import { useRef, useState } from 'react';
import { useFindShortcut } from '@/ui/useFindShortcut';

// The filter text of a tab's list and its field, which ⌘F focuses while the tab is active.
export function useListFilter(active: boolean) {
  const [value, setValue] = useState('');
  const ref = useRef<HTMLInputElement>(null);
  useFindShortcut(active, ref);
  return { value, setValue, ref };
}

export type ListFilter = ReturnType<typeof useListFilter>;
