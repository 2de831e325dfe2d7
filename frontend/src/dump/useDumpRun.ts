import { useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { AnonymizeRule, DumpProgress, DumpResult } from '@/api/gen/types';
import type { CancellablePromise } from '@/bridge';
import { errorMessage, isCancelled } from '@/lib/errors';
import { formatBytes, formatCount } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { useProgressEvents } from './useProgressEvents';

// What a dump writes.
export interface DumpChoices {
  schema: boolean;
  data: boolean;
  drop: boolean;
  gzip: boolean;
  anonymize: boolean;
}

export interface DumpRequest {
  choices: DumpChoices;
  // Empty: every table.
  tables: string[];
  allTables: boolean;
  tableCount: number;
  // Empty: asks where when the dump starts.
  path: string;
  rules: AnonymizeRule[];
}

// Dumps a database to a SQL file, with its progress and the outcome of the last dump.
export function useDumpRun(sessionKey: string, database: string, onError: (message: string) => void) {
  const [dumping, setDumping] = useState(false);
  const [progress, setProgress] = useProgressEvents<DumpProgress>('dump:progress');
  const [result, setResult] = useState<DumpResult | null>(null);
  const running = useRef<CancellablePromise<unknown> | null>(null);

  const start = async ({ choices, tables, allTables, tableCount, path: typed, rules }: DumpRequest) => {
    const anonymising = choices.anonymize && choices.data;
    if (!choices.schema && !choices.data) return onError('Choose at least Schema or Data to export.');
    if (!allTables && tables.length === 0) return onError('Select at least one table to dump.');
    onError('');
    setResult(null);
    let path = typed.trim();
    if (!path) {
      try {
        path = await ClientService.PickDumpDestination(database, choices.gzip, anonymising);
      } catch (err) {
        if (!isCancelled(err)) onError(errorMessage(err));
        return;
      }
      if (!path) return;
    }
    setDumping(true);
    setProgress({ table: '', tableIndex: 0, totalTables: allTables ? tableCount : tables.length, rowsWritten: 0, bytesWritten: 0 });
    const call = ClientService.DumpDatabase(sessionKey, database, {
      filePath: path,
      tables: allTables ? [] : tables,
      includeSchema: choices.schema,
      includeData: choices.data,
      dropTables: choices.drop,
      gzip: choices.gzip,
      anonymize: anonymising,
      anonymizeRules: anonymising ? rules : [],
      batchSize: 200,
    });
    running.current = call;
    try {
      const r = await call;
      setResult(r);
      const masked = r.maskedColumns > 0 ? ` · ${r.maskedColumns} PII cols masked` : '';
      useAppStore
        .getState()
        .toast('success', r.maskedColumns > 0 ? 'Anonymised dump complete' : 'Database dump complete', `${formatCount(r.tables)} tables · ${formatCount(r.rows)} rows${masked} (${formatBytes(r.bytes)})`);
    } catch (err) {
      if (!isCancelled(err)) onError(errorMessage(err));
    } finally {
      running.current = null;
      setDumping(false);
    }
  };
  const cancel = () => {
    running.current?.cancel();
    running.current = null;
  };
  return { dumping, progress, result, start, cancel };
}
