import { useMemo, useRef, type Dispatch, type SetStateAction } from 'react';
import { DataGrid } from '@/grid/DataGrid';
import { LoadingSpinner } from '@/ui/buttons';
import { missingField, PAGE_SIZE, panelWidth } from './collectionModel';
import { canEditCell, editCell, editDoc, gridRows, isCellEdited, panelView, resetDoc, rowStatus, toggleDocDelete } from './docEdits';
import { DocumentPanel } from './DocumentPanel';
import type { useCollectionQuery } from './useCollectionQuery';
import type { useStagedDocs } from './useStagedDocs';

interface Props {
  query: ReturnType<typeof useCollectionQuery>;
  docs: ReturnType<typeof useStagedDocs>;
  selected: number | null;
  onSelect: Dispatch<SetStateAction<number | null>>;
  panelOpen: boolean;
  onPanelOpen: (open: boolean) => void;
  // The panel's width, kept by the tab while it shows the indexes.
  width: number;
  onWidth: (width: number) => void;
}

// The page's documents in the grid, and the selected one in the resizable side panel.
export function CollectionDocuments({ query, docs, selected, onSelect, panelOpen, onPanelOpen, width, onWidth }: Props) {
  const { page, error, loading, pageIndex, applied, reload } = query;
  const { staged, setStaged, editing, setEditing } = docs;
  const areaRef = useRef<HTMLDivElement>(null);
  const loaded = page?.rows.length ?? 0;

  const gridKey = useMemo(() => JSON.stringify([pageIndex, applied, reload]), [pageIndex, applied, reload]);
  const rows = useMemo(() => (page ? gridRows(page, staged) : []), [page, staged]);
  const missing = useMemo(() => missingField(page), [page]);

  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    const area = areaRef.current;
    if (!area) return;
    const move = (ev: MouseEvent) => {
      const r = area.getBoundingClientRect();
      onWidth(panelWidth(ev.clientX, r.right, r.width));
    };
    const up = () => {
      document.body.style.cursor = '';
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    document.body.style.cursor = 'col-resize';
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  if (!page && !error) {
    return (
      <div ref={areaRef} className="relative flex min-h-0 flex-1">
        <div className="flex flex-1 items-center justify-center">
          <LoadingSpinner />
        </div>
      </div>
    );
  }
  const shown = panelView(page, staged, pageIndex, selected);
  return (
    <div ref={areaRef} className="relative flex min-h-0 flex-1">
      <div className="relative flex min-w-0 flex-1 flex-col">
        {loading && page && <div className="absolute top-0 right-0 left-0 z-10 h-0.5 animate-pulse bg-accent" />}
        <DataGrid
          columns={page?.columns ?? []}
          rows={rows}
          rowOffset={pageIndex * PAGE_SIZE}
          editable
          selectionResetKey={gridKey}
          rowStatus={(r) => rowStatus(staged, loaded, r)}
          isCellEdited={(r, c) => isCellEdited(staged, r, c)}
          canEditCell={(r, c) => !!page && canEditCell(page, staged, r, c)}
          onEditCell={(r, c, v) => page && setStaged((s) => editCell(s, page, r, c, v))}
          onToggleDelete={(targets) => setStaged((s) => toggleDocDelete(s, loaded, targets))}
          onActiveRowChange={(r) => {
            onSelect((s) => (r === null ? (s !== null && s >= loaded ? s : null) : r));
            if (r !== null) setEditing(false);
          }}
          empty={applied.filter !== '' ? 'No documents match this filter' : 'This collection is empty'}
          placeholder={missing}
        />
      </div>
      {panelOpen && (
        <>
          <div role="separator" aria-orientation="vertical" onMouseDown={startResize} className="w-px shrink-0 cursor-col-resize bg-line hover:bg-accent/60" />
          <div className="shrink-0" style={{ width }}>
            <DocumentPanel
              doc={shown.doc}
              title={shown.title}
              status={shown.status}
              editable
              editing={editing}
              onEditingChange={setEditing}
              onChange={(text) => selected !== null && setStaged((s) => editDoc(s, page, selected, text))}
              onReset={() => {
                if (selected !== null) setStaged((s) => resetDoc(s, loaded, selected));
                setEditing(false);
              }}
              onClose={() => onPanelOpen(false)}
            />
          </div>
        </>
      )}
    </div>
  );
}
