import type { ReactNode } from 'react';
import type { CSVImportPreview } from '@/api/gen/types';
import { plural } from '@/store/slice';
import type { WritePreview } from '@/writes/useWritePreview';
import { CsvImportDialog } from './CsvImportDialog';
import { PreviewSqlDialog } from './PreviewSqlDialog';
import type { TableAddress } from './useTablePage';

export interface TableDialogsProps {
  at: TableAddress;
  dialect: string;
  pending: number;
  committing: boolean;
  previewSql: string | null;
  onClosePreview: () => void;
  onCommit: () => void;
  csvPreview: CSVImportPreview | null;
  onCloseCsv: () => void;
  onImported: () => void;
  review: WritePreview['review'];
  reviewModal: ReactNode;
}

// The table screen's dialogs: the statements a commit would run, a CSV import, and the
// review of a write that needs one.
export function TableDialogs(p: TableDialogsProps) {
  const { table, key, database } = p.at;
  return (
    <>
      {p.previewSql !== null && (
        <PreviewSqlDialog
          title={`${p.pending} pending change${plural(p.pending)} to ${table}`}
          sql={p.previewSql}
          dialect={p.dialect}
          committing={p.committing}
          onClose={p.onClosePreview}
          onCommit={p.onCommit}
        />
      )}
      {p.csvPreview && (
        <CsvImportDialog
          preview={p.csvPreview}
          table={table}
          sessionKey={key}
          database={database}
          review={p.review}
          onClose={p.onCloseCsv}
          onImported={p.onImported}
        />
      )}
      {p.reviewModal}
    </>
  );
}
