import { Folder } from 'lucide-react';
import type { HomeDrag } from './useHomeDrag';

// The label that follows the pointer while a connection or a folder is dragged.
export function HomeDragGhost({ drag }: { drag: HomeDrag }) {
  const { connDrag, folderDrag } = drag;
  return (
    <>
      {connDrag && (
        <div className="pointer-events-none fixed z-[80] rounded-md bg-accent-strong px-2 py-1 text-xs font-medium text-white shadow-lg" style={{ left: connDrag.x + 12, top: connDrag.y + 12 }}>
          {connDrag.name}
        </div>
      )}
      {folderDrag && (
        <div className="pointer-events-none fixed z-[80] flex items-center gap-1 rounded-md bg-raised px-2 py-1 text-xs font-medium shadow-lg" style={{ left: folderDrag.x + 12, top: folderDrag.y + 12 }}>
          <Folder className="size-3" />
          {folderDrag.name}
        </div>
      )}
    </>
  );
}
