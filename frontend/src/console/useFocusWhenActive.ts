import { useEffect, type RefObject } from 'react';
import type { CodeEditorHandle } from '@/editor/CodeEditor';

// The editor takes the focus whenever its tab becomes the active one.
export function useFocusWhenActive(active: boolean, editor: RefObject<CodeEditorHandle | null>) {
  useEffect(() => {
    if (!active) return;
    const frame = requestAnimationFrame(() => editor.current?.view.focus());
    return () => cancelAnimationFrame(frame);
  }, [active, editor]);
}
