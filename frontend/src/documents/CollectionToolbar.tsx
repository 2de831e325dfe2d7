import { Download, PanelRight, Plus, RefreshCw, Star } from 'lucide-react';
import { useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import { errorMessage } from '@/lib/errors';
import { keyLabel } from '@/lib/keys';
import { useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { SegmentedControl } from '@/ui/inputs';
import { PopupMenu } from '@/ui/PopupMenu';
import { exportLabels, type QueryTexts } from './collectionModel';

type View = 'data' | 'structure';

interface Props {
  sessionKey: string;
  database: string;
  schema: string;
  collection: string;
  view: View;
  applied: QueryTexts;
  loading: boolean;
  panelOpen: boolean;
  onView: (view: View) => void;
  onInsert: () => void;
  onRefresh: () => void;
  onTogglePanel: () => void;
}

// The collection tab's bar: documents or indexes, favourite, and the documents' actions.
export function CollectionToolbar({ sessionKey: key, database, schema, collection, view, applied, loading, panelOpen, ...on }: Props) {
  const favorite = useAppStore((s) => !!s.sessions[key]?.favorites.includes(`${schema}.${collection}`));
  const [exportAt, setExportAt] = useState<{ x: number; y: number } | null>(null);

  const runExport = async (format: 'jsonl' | 'json' | 'csv') => {
    const { toast } = useAppStore.getState();
    try {
      const path = await ClientService.ExportDocuments(key, database, { collection, ...applied, skip: 0, limit: 0 }, format);
      if (path) toast('success', `Exported ${collection}`, path);
    } catch (err) {
      toast('error', 'Export failed', errorMessage(err));
    }
  };

  return (
    <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
      <SegmentedControl
        label="View"
        value={view}
        options={[
          { value: 'data', label: 'Documents' },
          { value: 'structure', label: 'Indexes' },
        ]}
        onChange={on.onView}
      />
      <IconButton
        size="sm"
        label={favorite ? 'Remove from Favourites' : 'Add to Favourites'}
        onClick={() => void useAppStore.getState().toggleFavorite(key, schema, collection)}
      >
        <Star className={cx('size-3.5', favorite && 'fill-amber-400 text-amber-400')} />
      </IconButton>
      <span className="flex-1" />
      {view === 'data' && (
        <>
          <PushButton size="xs" icon={<Plus className="size-3.5" />} onClick={on.onInsert}>
            Insert document
          </PushButton>
          <IconButton size="sm" label={`Refresh (${keyLabel('⌘R')})`} onClick={on.onRefresh}>
            <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
          </IconButton>
          <IconButton size="sm" active={panelOpen} label={`${panelOpen ? 'Hide' : 'Show'} Document Panel (${keyLabel('⌥⌘I')})`} onClick={on.onTogglePanel}>
            <PanelRight className="size-3.5" />
          </IconButton>
          <PushButton
            size="xs"
            icon={<Download className="size-3.5" />}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setExportAt({ x: r.right - 220, y: r.bottom + 4 });
            }}
          >
            Export…
          </PushButton>
        </>
      )}
      {exportAt && (
        <PopupMenu
          x={exportAt.x}
          y={exportAt.y}
          onClose={() => setExportAt(null)}
          items={exportLabels(applied.filter !== '').map((e) => ({ label: e.label, onSelect: () => void runExport(e.format) }))}
        />
      )}
    </div>
  );
}
