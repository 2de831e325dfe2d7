// The indexes of one collection.
import { useEffect, useState } from 'react';
import { keyLabel } from '@/lib/keys';
import { KeyRound, RefreshCw } from 'lucide-react';
import * as ClientService from '@/api/gen/ClientService';
import type { DocIndex } from '@/api/gen/types';
import { loadInto } from '@/lib/loadInto';
import { IconButton, LoadingSpinner } from '@/ui/buttons';
import { cx } from '@/ui/cx';

export interface CollectionIndexesViewProps {
  sessionKey: string;
  database: string;
  collection: string;
  refreshSignal: number;
}

function IndexBadge({ index }: { index: DocIndex }) {
  const [label, tone] =
    index.name === '_id_'
      ? ['PRIMARY', 'bg-amber-500/15 text-amber-500 light:text-amber-700']
      : index.unique
        ? ['UNIQUE', 'bg-sky-500/15 text-sky-400 light:text-sky-700']
        : ['INDEX', 'bg-[var(--surface-chip)] text-fg-subtle'];
  return <span className={cx('rounded px-1.5 py-px text-[10px] font-semibold tracking-wide', tone)}>{label}</span>;
}

export function CollectionIndexesView({ sessionKey, database, collection, refreshSignal }: CollectionIndexesViewProps) {
  const [indexes, setIndexes] = useState<DocIndex[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [own, setOwn] = useState(0);

  useEffect(() => {
    return loadInto(ClientService.ListIndexes(sessionKey, database, collection), setLoading, setError, setIndexes, { keepErrorWhileLoading: true });
  }, [sessionKey, database, collection, refreshSignal, own]);

  if (error) {
    return (
      <div className="m-3 rounded-md bg-rose-500/10 p-3 font-mono text-xs whitespace-pre-wrap text-rose-400 select-text ring-1 ring-rose-500/25 ring-inset light:text-rose-700">
        {error}
      </div>
    );
  }
  if (!indexes) {
    return (
      <div className="flex flex-1 items-center justify-center">
        <LoadingSpinner />
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-auto p-4">
      <div className="mb-3 flex items-center gap-2 text-sm">
        <span className="font-semibold">Indexes</span>
        <span className="rounded bg-[var(--surface-chip)] px-1.5 text-xs tabular-nums text-fg-subtle">{indexes.length}</span>
        <span className="text-fg-faint">·</span>
        <span className="font-mono text-xs text-fg-subtle">{collection}</span>
        <span className="flex-1" />
        <IconButton size="sm" label={`Refresh (${keyLabel('⌘R')})`} onClick={() => setOwn((n) => n + 1)}>
          <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
        </IconButton>
      </div>
      {indexes.length === 0 ? (
        <div className="p-6 text-center text-sm text-fg-faint">No indexes</div>
      ) : (
        <table className="w-full table-fixed border-separate border-spacing-0 overflow-hidden rounded-md text-xs ring-1 ring-line-soft">
          <thead className="bg-[var(--surface-grid-header)] text-left text-fg-subtle">
            <tr>
              <th className="w-[30%] px-3 py-1.5 font-medium">Name</th>
              <th className="w-[52%] px-3 py-1.5 font-medium">Keys</th>
              <th className="w-[18%] px-3 py-1.5 font-medium">Type</th>
            </tr>
          </thead>
          <tbody>
            {indexes.map((ix) => (
              <tr key={ix.name} className="border-t border-line-soft odd:bg-[var(--surface-grid-stripe)]">
                <td className="truncate px-3 py-1.5 font-mono">
                  <span className="inline-flex items-center gap-1.5">
                    {ix.name === '_id_' && <KeyRound className="size-3 text-amber-500" />}
                    {ix.name}
                  </span>
                </td>
                <td className="truncate px-3 py-1.5 font-mono text-fg-muted select-text">{ix.keys}</td>
                <td className="px-3 py-1.5">
                  <IndexBadge index={ix} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
