import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useRef, type MouseEvent } from 'react';
import type { TableInfo } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import type { SessionEntry } from '@/store/types';
import { LoadingSpinner } from '@/ui/buttons';
import { SectionHeader } from './SectionHeader';
import { SidebarError } from './SidebarError';
import { displayName, tableKey, type TableList as Listing } from './sidebarModel';
import { TableRow } from './TableRow';
import type { useTableSelection } from './useTableSelection';

const ROW_HEIGHT = 26;
const HEADER_HEIGHT = 24;

interface Props {
  sessionKey: string;
  entry: SessionEntry;
  list: Listing;
  documents: boolean;
  multiSchema: boolean;
  activeKey: string | null;
  // The list shows only part of the tables.
  narrowed: boolean;
  favoritesCollapsible: boolean;
  collapsed: boolean;
  onCollapse: () => void;
  selection: ReturnType<typeof useTableSelection>;
  onMenu: (e: MouseEvent, t: TableInfo) => void;
}

// The session's tables (or collections) under their section headers, or why there are none.
export function TableList({ sessionKey, entry, list, documents, multiSchema, activeKey, narrowed, selection, onMenu, ...fold }: Props) {
  const { selected } = selection;
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: list.items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => (list.items[i]?.type === 'header' ? HEADER_HEIGHT : ROW_HEIGHT),
    overscan: 20,
    initialRect: { width: 260, height: 600 },
  });
  useEffect(() => virtualizer.measure(), [list.items, virtualizer]);

  let body;
  if (entry.tablesError) body = <SidebarError message={entry.tablesError} />;
  else if (entry.tablesLoading && entry.tables.length === 0) {
    body = (
      <div className="flex justify-center py-6">
        <LoadingSpinner className="size-4" />
      </div>
    );
  } else if (list.items.length === 0) {
    body = <div className="px-2 py-6 text-center text-xs text-fg-subtle">{narrowed ? 'No matches' : `No ${documents ? 'collections' : 'tables'} yet`}</div>;
  } else {
    body = (
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {virtualizer.getVirtualItems().map((v) => {
          const item = list.items[v.index];
          return (
            <div key={v.key} style={{ position: 'absolute', top: 0, left: 0, right: 0, height: v.size, transform: `translateY(${v.start}px)` }}>
              {item.type === 'header' ? (
                <SectionHeader item={item} collapsible={item.id === 'favorites' && fold.favoritesCollapsible} collapsed={fold.collapsed} onToggle={fold.onCollapse} />
              ) : (
                <TableRow
                  table={item.table}
                  favorite={item.favorite}
                  label={displayName(item.table, multiSchema)}
                  active={activeKey === tableKey(item.table)}
                  selected={selected.has(tableKey(item.table))}
                  documents={documents}
                  onClick={(e) => selection.click(e, item.table)}
                  onMenu={(e) => onMenu(e, item.table)}
                  onStar={() => void useAppStore.getState().toggleFavorite(sessionKey, item.table.schema, item.table.name)}
                />
              )}
            </div>
          );
        })}
      </div>
    );
  }
  return (
    <div
      ref={scrollRef}
      role="listbox"
      aria-label={documents ? 'Collections' : 'Tables'}
      aria-multiselectable
      tabIndex={-1}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && selected.size > 0) {
          e.stopPropagation();
          selection.clear();
        }
      }}
      className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-2 outline-none"
    >
      {body}
    </div>
  );
}
