import { useVirtualizer } from '@tanstack/react-virtual';
import { useDeferredValue, useMemo, useRef } from 'react';
import type { Connection, ImportCandidate } from '@/api/gen/types';
import { ImportCandidateRow } from './ImportCandidateRow';
import { matchesFilter } from './importModel';

// One candidate row: padding and two lines of text.
const ROW = 48;

export interface KeyedCandidate {
  c: ImportCandidate;
  key: string;
}

// The candidates that match the filter. A file may hold tens of thousands of connections:
// the filter runs behind the typing, and only the rows in view are rendered.
export function ImportCandidateList({
  keyed,
  filter,
  selected,
  chip,
  onToggle,
}: {
  keyed: KeyedCandidate[];
  filter: string;
  selected: Record<string, boolean>;
  chip: (conn: Connection) => string;
  onToggle: (key: string) => void;
}) {
  const deferredFilter = useDeferredValue(filter);
  const visible = useMemo(() => keyed.filter(({ c }) => matchesFilter(c, deferredFilter)), [keyed, deferredFilter]);
  const listRef = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: visible.length,
    getScrollElement: () => listRef.current,
    estimateSize: () => ROW,
    overscan: 12,
    initialRect: { width: 580, height: 320 },
  });
  return (
    <div ref={listRef} className="max-h-[320px] overflow-y-auto rounded-lg p-1 ring-1 ring-line-soft ring-inset" data-testid="import-list">
      {visible.length === 0 ? (
        <div className="py-6 text-center text-sm text-fg-muted">No matching connections</div>
      ) : (
        <div className="relative w-full" style={{ height: virtual.getTotalSize() }}>
          {virtual.getVirtualItems().map((row) => {
            const { c, key } = visible[row.index];
            return (
              <div key={key} className="absolute left-0 w-full" style={{ top: row.start, height: ROW }}>
                <ImportCandidateRow candidate={c} chosen={!!selected[key] && c.supported} chip={chip(c.connection)} onToggle={() => onToggle(key)} />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
