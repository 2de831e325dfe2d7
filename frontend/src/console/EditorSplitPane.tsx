import type { ReactNode, RefObject } from 'react';
import { cx } from '@/ui/cx';

export interface EditorSplitPaneProps {
  split: number;
  onDrag: (e: React.PointerEvent) => void;
  onReset?: () => void;
  hostRef?: RefObject<HTMLDivElement | null>;
  editor: ReactNode;
  results: ReactNode;
  resultsClassName?: string;
}

// The editor above, its output below, and the divider between them that the split follows.
export function EditorSplitPane({ split, onDrag, onReset, hostRef, editor, results, resultsClassName }: EditorSplitPaneProps) {
  const edge = `${split * 100}%`;
  return (
    <div ref={hostRef} className="relative min-h-0 flex-1">
      <div className="absolute inset-x-0 top-0 overflow-hidden" style={{ height: edge }}>
        {editor}
      </div>
      <div
        role="separator"
        aria-label="Resize editor"
        onPointerDown={onDrag}
        onDoubleClick={onReset}
        className="absolute inset-x-0 z-10 h-[5px] -translate-y-[2px] cursor-row-resize border-t border-line hover:bg-accent/30"
        style={{ top: edge }}
      />
      <div className={cx('absolute inset-x-0 bottom-0', resultsClassName)} style={{ top: edge }}>
        {results}
      </div>
    </div>
  );
}
