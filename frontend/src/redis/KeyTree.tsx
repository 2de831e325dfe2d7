import { useVirtualizer } from '@tanstack/react-virtual';
import { useRef } from 'react';
import { SidebarError } from '@/sidebar/SidebarError';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { KeyRow } from './KeyRow';
import type { TreeRow } from './redisModel';
import type { useKeyScan } from './useKeyScan';

const ROW_HEIGHT = 26;

interface Props {
  scan: ReturnType<typeof useKeyScan>;
  rows: TreeRow[];
  applied: string;
  expanded: Set<string>;
  activeKey: string | null;
  onToggle: (folder: string) => void;
  onOpen: (key: string) => void;
  onMenu: (e: React.MouseEvent, key: string) => void;
}

// The scanned keys as a tree split on the separator, or why there are none.
export function KeyTree({ scan, rows, applied, expanded, activeKey, onToggle, onOpen, onMenu }: Props) {
  const { keys, error, loading, loadingMore, searching, readAt } = scan;
  const partial = scan.cursor !== 0;
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
    initialRect: { width: 260, height: 600 },
  });

  const more = (label: string) => (
    <PushButton variant="subtle" size="xs" className="mt-1.5 w-full" loading={loadingMore} onClick={scan.more}>
      {label}
    </PushButton>
  );
  let body;
  if (error) body = <SidebarError message={error} />;
  else if (loading && keys.length === 0 && searching === null) {
    body = (
      <div className="flex justify-center py-6">
        <LoadingSpinner className="size-4" />
      </div>
    );
  } else if (keys.length === 0 && searching === null && !partial) {
    body = <div className="px-2 py-6 text-center text-xs text-fg-subtle">{applied === '*' ? 'No keys in this database' : 'No matching keys'}</div>;
  } else if (keys.length === 0 && searching === null) {
    body = (
      <div className="px-2 py-4 text-center text-xs text-fg-subtle">
        No matching keys yet: the search stopped before the end of the database.
        {more('Search further…')}
      </div>
    );
  } else {
    body = (
      <>
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((v) => {
            const row = rows[v.index];
            return (
              <div key={row.kind + row.id} style={{ position: 'absolute', top: 0, left: 0, right: 0, height: v.size, transform: `translateY(${v.start}px)` }}>
                <KeyRow
                  row={row}
                  partial={partial}
                  readAt={readAt.get(row.id) ?? 0}
                  open={expanded.has(row.id)}
                  active={row.kind === 'key' && row.id === activeKey}
                  onClick={() => (row.kind === 'folder' ? onToggle(row.id) : onOpen(row.id))}
                  onMenu={(e) => {
                    if (row.kind !== 'key') return;
                    e.preventDefault();
                    onMenu(e, row.id);
                  }}
                />
              </div>
            );
          })}
        </div>
        {partial && searching === null && more('Load more keys…')}
      </>
    );
  }
  return (
    <div ref={scrollRef} role="tree" aria-label="Keys" className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-2">
      {body}
    </div>
  );
}
