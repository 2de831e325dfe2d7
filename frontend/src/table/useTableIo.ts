import { useCallback, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { CSVImportPreview, SortSpec } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import type { TableAddress } from './useTablePage';

// The toolbar's export and import menu: exports follow the page's order and filter; a CSV
// picked for import opens its dialog (csvPreview).
export function useTableIo({ key, database, schema, table }: TableAddress, sort: SortSpec[], where: string) {
  const [csvPreview, setCsvPreview] = useState<CSVImportPreview | null>(null);
  const exportAs = useCallback(
    async (format: 'csv' | 'json' | 'sql') => {
      const store = useAppStore.getState();
      try {
        const path = await ClientService.ExportTable(key, database, { schema, table, page: 0, pageSize: 0, sort, where }, format);
        if (path) store.toast('success', `Exported ${table}`, path);
      } catch (err) {
        store.toast('error', 'Export failed', errorMessage(err));
      }
    },
    [key, database, schema, table, sort, where],
  );
  const pickCsv = useCallback(async () => {
    try {
      const preview = await ClientService.PickCSVForImport(key, database, schema, table);
      if (preview?.filePath) setCsvPreview(preview);
    } catch (err) {
      if (!/cancel/i.test(errorMessage(err))) useAppStore.getState().toast('error', 'Could not read CSV', errorMessage(err));
    }
  }, [key, database, schema, table]);
  const openSqlFile = useCallback(async () => {
    try {
      const text = await ClientService.PickSQLFile();
      if (text) useAppStore.getState().openQuery(key, text, `Import · ${table}`);
    } catch (err) {
      if (!/cancel/i.test(errorMessage(err))) useAppStore.getState().toast('error', 'Could not open SQL file', errorMessage(err));
    }
  }, [key, table]);
  const suffix = where ? ' (filtered)' : '';
  const ioItems: PopupMenuEntry[] = [
    { label: `Export table as CSV${suffix}`, onSelect: () => void exportAs('csv') },
    { label: `Export table as JSON${suffix}`, onSelect: () => void exportAs('json') },
    { label: `Export table as SQL${suffix}`, onSelect: () => void exportAs('sql') },
    'separator',
    { label: 'Import CSV into table…', onSelect: () => void pickCsv() },
    { label: 'Open SQL file in Query…', onSelect: () => void openSqlFile() },
  ];
  const closeCsv = useCallback(() => setCsvPreview(null), []);
  return { ioItems, csvPreview, closeCsv };
}
