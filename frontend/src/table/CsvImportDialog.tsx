import { useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { CSVImportPreview } from '@/api/gen/types';
import { errorMessage, needsPreview } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { ModalFrame } from '@/ui/ModalFrame';
import type { Review } from '@/writes/useWritePreview';

const plural = (n: number) => (n === 1 ? '' : 's');

function Names({ names }: { names: string[] }) {
  return (
    <div className="mt-1.5 flex flex-wrap gap-1">
      {names.map((n) => (
        <span key={n} className="rounded bg-[var(--surface-chip)] px-1.5 py-0.5 font-mono text-xs ring-1 ring-[var(--border-chip)] ring-inset">
          {n}
        </span>
      ))}
    </div>
  );
}

export function CsvImportDialog({
  preview,
  table,
  sessionKey,
  database,
  review,
  onClose,
  onImported,
}: {
  preview: CSVImportPreview;
  table: string;
  sessionKey: string;
  database: string;
  review: Review;
  onClose: () => void;
  onImported: () => void;
}) {
  const [running, setRunning] = useState(false);
  const n = preview.rowCount;
  const fileName = preview.filePath.split(/[\\/]/).pop() ?? preview.filePath;
  const run = async () => {
    const store = useAppStore.getState();
    setRunning(true);
    try {
      try {
        await ClientService.CommitChanges(sessionKey, database, preview.changeSet);
        store.bumpChanges(sessionKey);
      } catch (err) {
        if (!needsPreview(err)) throw err;
        onClose();
        const applied = await review(sessionKey, database, { sql: '', changeSet: preview.changeSet });
        if (!applied) return;
      }
      onClose();
      store.toast('success', `Imported ${n} row${plural(n)}`, `Into ${table}`);
      onImported();
    } catch (err) {
      store.toast('error', 'CSV import failed', errorMessage(err));
    } finally {
      setRunning(false);
    }
  };
  return (
    <ModalFrame
      open
      onClose={() => !running && onClose()}
      width={500}
      title={`Import CSV into ${table}`}
      subtitle={fileName}
      footer={
        <>
          <PushButton disabled={running} onClick={onClose}>
            Cancel
          </PushButton>
          <PushButton variant="primary" loading={running} onClick={() => void run()}>
            {`Import ${n} Row${plural(n)}`}
          </PushButton>
        </>
      }
    >
      <div className="space-y-3 text-sm">
        <div>
          <div className="text-xs font-semibold text-fg-muted">Matched columns ({preview.matchedColumns?.length ?? 0})</div>
          <Names names={preview.matchedColumns ?? []} />
        </div>
        {(preview.skippedColumns?.length ?? 0) > 0 && (
          <div>
            <div className="text-xs font-semibold text-fg-muted">Skipped CSV columns (not in {table})</div>
            <Names names={preview.skippedColumns} />
          </div>
        )}
        <p className="text-xs text-fg-subtle">{`All ${n} inserts run inside one transaction and obey this connection's protection rules.`}</p>
      </div>
    </ModalFrame>
  );
}
