import { useRef, useState } from 'react';

// Calls `reset` in the render in which `key` changes, so that state that belongs to the old
// key (other columns, another page) is never shown with the new one.
export function useResetOn(key: unknown, reset: () => void) {
  const [seen, setSeen] = useState(key);
  if (seen !== key) {
    setSeen(key);
    reset();
  }
}

// The latest value, for handlers kept stable across renders that must still see new props.
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
