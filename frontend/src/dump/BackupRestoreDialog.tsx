import { AlertTriangle, Check, CheckCircle2, Download, File, FolderOpen, Search, Square, SquareCheck, Upload, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { AnonymizeRule, AnonymizeTableColumns, DumpProgress, DumpResult, RestoreFileInfo, RestoreProgress, RestoreResult, WriteConfirmation } from '@/api/gen/types';
import { on, type CancellablePromise } from '@/bridge';
import { errorMessage, isAuthCancelled, isCancelled } from '@/lib/errors';
import { formatBytes, formatCount, formatDuration } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { FormField, SegmentedControl, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { AnonymizePanel } from './AnonymizePanel';
import { restoreConfirmation, runConfirmed } from '@/writes/writeConfirmation';
import { filterTables, percent, tableKey } from './dumpModel';

type Mode = 'dump' | 'restore';

export interface BackupRestoreDialogProps {
  sessionKey: string;
  database: string;
  initialMode?: Mode;
  initialTables?: string[];
  onClose: () => void;
}

function ProgressBar({ value }: { value: number }) {
  return (
    <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-[var(--surface-well)]">
      <div className="h-full rounded-full bg-accent-strong transition-[width] duration-150" style={{ width: `${value}%` }} />
    </div>
  );
}

// Dumps one database of a session to a SQL file and replays SQL files into it.
export function BackupRestoreDialog({ sessionKey, database, initialMode, initialTables, onClose }: BackupRestoreDialogProps) {
  const entry = useAppStore((s) => s.sessions[sessionKey]);
  const tables = entry?.tables ?? [];
  const connName = entry?.info.name || sessionKey;
  const env = entry?.info.env || 'local';

  const [mode, setMode] = useState<Mode>(initialMode ?? 'dump');
  const [schema, setSchema] = useState(true);
  const [data, setData] = useState(true);
  const [drop, setDrop] = useState(false);
  const [gzip, setGzip] = useState(false);
  const [anonymize, setAnonymize] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [rules, setRules] = useState<AnonymizeRule[]>([]);
  const [planTables, setPlanTables] = useState<AnonymizeTableColumns[]>([]);
  const [unchecked, setUnchecked] = useState<AnonymizeTableColumns[]>([]);
  const [allTables, setAllTables] = useState(!initialTables?.length);
  const [selected, setSelected] = useState<string[]>(initialTables ?? []);
  const [tableFilter, setTableFilter] = useState('');
  const [dumpPath, setDumpPath] = useState('');
  const [dumping, setDumping] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [dumpProgress, setDumpProgress] = useState<DumpProgress | null>(null);
  const [restoreProgress, setRestoreProgress] = useState<RestoreProgress | null>(null);
  const [dumpResult, setDumpResult] = useState<DumpResult | null>(null);
  const [restoreResult, setRestoreResult] = useState<RestoreResult | null>(null);
  const [file, setFile] = useState<RestoreFileInfo | null>(null);
  const [singleTx, setSingleTx] = useState(true);
  const [continueOnErrors, setContinueOnErrors] = useState(false);
  const [error, setError] = useState('');
  const running = useRef<CancellablePromise<unknown> | null>(null);
  const busy = dumping || restoring;
  const anonymising = anonymize && data;

  useEffect(() => {
    const offDump = on('dump:progress', (p) => p && setDumpProgress(p as DumpProgress));
    const offRestore = on('restore:progress', (p) => p && setRestoreProgress(p as RestoreProgress));
    return () => {
      offDump();
      offRestore();
    };
  }, []);

  const selection = allTables ? [] : selected;
  const detect = async () => {
    setScanning(true);
    try {
      const plan = await ClientService.DetectAnonymizePlan(sessionKey, database, selection);
      setRules(plan.rules ?? []);
      setPlanTables(plan.tables ?? []);
      setUnchecked(plan.unchecked ?? []);
    } catch (err) {
      if (!isCancelled(err)) setError(errorMessage(err));
    } finally {
      setScanning(false);
    }
  };
  // Detection runs whenever the panel comes into view and whenever the selection changes
  // while it shows; each run replaces the edited list.
  const selectionKey = selection.join('\n');
  const panelShown = mode === 'dump' && anonymising;
  useEffect(() => {
    if (panelShown) void detect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [panelShown, allTables, selectionKey]);

  const close = () => !busy && onClose();
  const switchMode = (m: Mode) => {
    if (busy) return;
    setMode(m);
    setError('');
  };
  const chooseSelected = (all: boolean) => {
    setAllTables(all);
    if (!all && selected.length === 0) setSelected(tables.map(tableKey));
  };
  const toggle = (key: string) => setSelected((s) => (s.includes(key) ? s.filter((k) => k !== key) : [...s, key]));

  const dump = async () => {
    if (busy) return;
    if (!schema && !data) return setError('Choose at least Schema or Data to export.');
    if (!allTables && selected.length === 0) return setError('Select at least one table to dump.');
    setError('');
    setDumpResult(null);
    let path = dumpPath.trim();
    if (!path) {
      try {
        path = await ClientService.PickDumpDestination(database, gzip, anonymising);
      } catch (err) {
        if (!isCancelled(err)) setError(errorMessage(err));
        return;
      }
      if (!path) return;
    }
    setDumping(true);
    setDumpProgress({ table: '', tableIndex: 0, totalTables: allTables ? tables.length : selected.length, rowsWritten: 0, bytesWritten: 0 });
    const call = ClientService.DumpDatabase(sessionKey, database, {
      filePath: path,
      tables: selection,
      includeSchema: schema,
      includeData: data,
      dropTables: drop,
      gzip,
      anonymize: anonymising,
      anonymizeRules: anonymising ? rules : [],
      batchSize: 200,
    });
    running.current = call;
    try {
      const r = await call;
      setDumpResult(r);
      const masked = r.maskedColumns > 0 ? ` · ${r.maskedColumns} PII cols masked` : '';
      useAppStore
        .getState()
        .toast('success', r.maskedColumns > 0 ? 'Anonymised dump complete' : 'Database dump complete', `${formatCount(r.tables)} tables · ${formatCount(r.rows)} rows${masked} (${formatBytes(r.bytes)})`);
    } catch (err) {
      if (!isCancelled(err)) setError(errorMessage(err));
    } finally {
      running.current = null;
      setDumping(false);
    }
  };

  const browse = async () => {
    if (busy) return;
    setError('');
    setRestoreResult(null);
    try {
      const f = await ClientService.PickRestoreFile();
      if (f.path) setFile(f);
    } catch (err) {
      if (!isCancelled(err)) setError(errorMessage(err));
    }
  };

  const restore = async () => {
    if (busy || !file?.path) return;
    setError('');
    let confirmation: WriteConfirmation;
    try {
      confirmation = await ClientService.PrepareRestore(sessionKey, database, file.path);
    } catch (err) {
      if (!isCancelled(err)) setError(errorMessage(err));
      return;
    }
    const start = async (typed: string | null) => {
      setRestoreResult(null);
      setRestoring(true);
      setRestoreProgress({ bytesRead: 0, totalBytes: file.size, statements: 0, errors: 0 });
      const call = ClientService.RestoreDatabase(sessionKey, database, {
        filePath: file.path,
        wrapTransaction: singleTx,
        continueOnError: !singleTx && continueOnErrors,
      }, confirmation.confirmId, typed);
      running.current = call;
      try {
        return await call;
      } finally {
        running.current = null;
        setRestoring(false);
      }
    };
    try {
      const r = await runConfirmed(confirmation, restoreConfirmation(confirmation, database, singleTx), start);
      if (!r) return;
      setRestoreResult(r);
      const s = useAppStore.getState();
      const detail = `${formatCount(r.statements)} statements in ${formatDuration(r.durationMs)}`;
      if (r.errors > 0) s.toast('info', `Restored with ${r.errors} errors`, detail);
      else s.toast('success', 'SQL restore complete', detail);
      void s.loadTables(sessionKey);
    } catch (err) {
      if (!isCancelled(err) && !isAuthCancelled(err)) setError(errorMessage(err));
    }
  };

  const cancel = () => {
    running.current?.cancel();
    running.current = null;
  };

  const shown = filterTables(tables, tableFilter);
  const footer = busy ? (
    <PushButton variant="danger" onClick={cancel}>
      Cancel Operation
    </PushButton>
  ) : (
    <>
      <PushButton onClick={close}>Close</PushButton>
      {mode === 'dump' ? (
        <PushButton variant="primary" icon={<Download className="size-3.5" />} disabled={!schema && !data} onClick={dump}>
          Choose File &amp; Dump…
        </PushButton>
      ) : (
        <PushButton variant="danger" icon={<Upload className="size-3.5" />} disabled={!file?.path} onClick={restore}>
          Restore into {database}
        </PushButton>
      )}
    </>
  );

  return (
    <ModalFrame
      open
      width={panelShown ? 640 : 540}
      onClose={close}
      title="Backup & Restore"
      subtitle={`${connName} · ${database}`}
      accent={env === 'production' ? 'danger' : undefined}
      footer={footer}
    >
      <div className="flex flex-col gap-3">
        <SegmentedControl<Mode>
          fill
          label="Backup or restore"
          value={mode}
          onChange={switchMode}
          options={[
            { value: 'dump', label: gzip ? 'Backup / Dump (.sql.gz)' : 'Backup / Dump (.sql)' },
            { value: 'restore', label: 'Restore (.sql / .gz)' },
          ]}
        />

        {mode === 'dump' ? (
          <>
            <div className="grid grid-cols-2 gap-x-4 gap-y-2 rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset">
              <ToggleSwitch checked={schema} onChange={setSchema} label="Schema (DDL)" />
              <ToggleSwitch
                checked={data}
                onChange={(v) => {
                  setData(v);
                  if (!v) setAnonymize(false);
                }}
                label="Table Data (INSERTs)"
              />
              <ToggleSwitch checked={drop} onChange={setDrop} label="DROP IF EXISTS" />
              <ToggleSwitch checked={gzip} onChange={setGzip} label="Gzip compress (.sql.gz)" />
              {data && (
                <div className="col-span-2 border-t border-line-soft pt-2">
                  <ToggleSwitch checked={anonymize} onChange={setAnonymize} label="Anonymise data" />
                </div>
              )}
            </div>

            {anonymising && <AnonymizePanel rules={rules} planTables={planTables} unchecked={unchecked} scanning={scanning} onRules={setRules} onDetect={() => void detect()} />}

            <FormField label="Tables">
              <div className="flex flex-col gap-2">
                <SegmentedControl<'all' | 'selected'>
                  label="Tables to dump"
                  value={allTables ? 'all' : 'selected'}
                  onChange={(v) => chooseSelected(v === 'all')}
                  options={[
                    { value: 'all', label: `All tables (${tables.length})` },
                    { value: 'selected', label: `Selected (${selected.length})` },
                  ]}
                />
                {!allTables && (
                  <div className="rounded-lg ring-1 ring-line-soft ring-inset">
                    <div className="flex items-center gap-2 border-b border-line-soft px-2 py-1.5 text-xs">
                      <button type="button" className="text-accent hover:underline" onClick={() => setSelected(tables.map(tableKey))}>
                        All
                      </button>
                      <button type="button" className="text-accent hover:underline" onClick={() => setSelected([])}>
                        None
                      </button>
                      {tables.length > 8 && (
                        <div className="relative ml-auto flex w-48 items-center">
                          <Search className="pointer-events-none absolute left-2 size-3 text-fg-subtle" />
                          <TextInput className="h-6 pl-6 text-xs" placeholder="Filter tables…" value={tableFilter} onChange={(e) => setTableFilter(e.target.value)} />
                          {tableFilter && (
                            <IconButton label="Clear filter" size="sm" className="absolute right-0.5" onClick={() => setTableFilter('')}>
                              <X className="size-3" />
                            </IconButton>
                          )}
                        </div>
                      )}
                    </div>
                    <ul role="listbox" aria-label="Tables" aria-multiselectable className="max-h-[160px] overflow-y-auto py-1">
                      {shown.map((t) => {
                        const key = tableKey(t);
                        const on = selected.includes(key);
                        return (
                          <li key={key} role="option" aria-selected={on}>
                            <button type="button" onClick={() => toggle(key)} className="flex w-full items-center gap-2 px-2 py-0.5 text-left hover:bg-hover">
                              {on ? <SquareCheck className="size-3.5 text-accent" /> : <Square className="size-3.5 text-fg-subtle" />}
                              <span className="font-mono text-xs">{key}</span>
                            </button>
                          </li>
                        );
                      })}
                    </ul>
                  </div>
                )}
              </div>
            </FormField>

            <FormField label="Save to" hint="Leave empty to choose the file when the dump starts.">
              <div className="flex items-center gap-1">
                <TextInput mono aria-label="Save to" placeholder={`${database}.sql${gzip ? '.gz' : ''}`} value={dumpPath} onChange={(e) => setDumpPath(e.target.value)} />
              </div>
            </FormField>

            {dumping && dumpProgress && (
              <div className="rounded-lg bg-[var(--surface-well)] p-3 text-sm ring-1 ring-line-soft ring-inset">
                <div className="flex items-center gap-2">
                  <LoadingSpinner />
                  <span className="truncate">{dumpProgress.table ? `Dumping ${dumpProgress.table}…` : 'Preparing dump…'}</span>
                  <span className="ml-auto shrink-0 text-xs text-fg-subtle tabular-nums">
                    {dumpProgress.tableIndex}/{dumpProgress.totalTables} · {formatCount(dumpProgress.rowsWritten)} rows · {formatBytes(dumpProgress.bytesWritten)}
                  </span>
                </div>
                <ProgressBar value={percent(dumpProgress.tableIndex, dumpProgress.totalTables)} />
              </div>
            )}
            {!dumping && dumpResult && (
              <div className="rounded-lg bg-emerald-500/10 p-3 text-sm text-emerald-300 light:text-emerald-700">
                <div className="flex items-center gap-2">
                  <CheckCircle2 className="size-4 shrink-0" />
                  <span>
                    Exported {formatCount(dumpResult.tables)} tables ({formatCount(dumpResult.rows)} rows · {formatBytes(dumpResult.bytes)}
                    {dumpResult.maskedColumns > 0 && ` · ${dumpResult.maskedColumns} PII cols anonymised`}) in{' '}
                    {formatDuration(dumpResult.durationMs)}
                  </span>
                </div>
                <div className="mt-1 font-mono text-xs break-all select-text">{dumpResult.path}</div>
              </div>
            )}
          </>
        ) : (
          <>
            <FormField label="SQL File (streams directly — no size limit)">
              <div className="flex items-stretch gap-2">
                <button
                  type="button"
                  disabled={busy}
                  onClick={browse}
                  className="flex min-w-0 flex-1 items-center gap-2 rounded-lg bg-[var(--surface-well)] px-3 py-2 text-left ring-1 ring-line-soft ring-inset hover:bg-hover disabled:opacity-50"
                >
                  <File className="size-4 shrink-0 text-fg-subtle" />
                  {file ? (
                    <span className="min-w-0">
                      <span className="block truncate text-sm">{file.name}</span>
                      <span className="block truncate font-mono text-xs text-fg-subtle">
                        {file.size > 0 ? `${formatBytes(file.size)} · ${file.path}` : file.path}
                      </span>
                    </span>
                  ) : (
                    <span className="text-sm text-fg-subtle">Choose a .sql dump file…</span>
                  )}
                </button>
                <PushButton disabled={busy} icon={<FolderOpen className="size-3.5" />} onClick={browse}>
                  Browse…
                </PushButton>
              </div>
            </FormField>
            <FormField label="Or its path" hint="For a file the picker cannot reach.">
              <TextInput
                mono
                aria-label="SQL file path"
                placeholder="/path/to/dump.sql"
                disabled={busy}
                value={file && !file.size ? file.path : ''}
                onChange={(e) => {
                  const path = e.target.value;
                  setFile(path ? { path, name: path.split('/').pop() ?? path, size: 0 } : null);
                }}
              />
            </FormField>
            <div className="flex flex-col gap-2">
              <ToggleSwitch
                checked={singleTx}
                onChange={(v) => {
                  setSingleTx(v);
                  if (v) setContinueOnErrors(false);
                }}
                label="Run in single transaction"
              />
              {!singleTx && <ToggleSwitch checked={continueOnErrors} onChange={setContinueOnErrors} label="Continue on statement errors" />}
            </div>
            {restoring && restoreProgress && (
              <div className="rounded-lg bg-[var(--surface-well)] p-3 text-sm ring-1 ring-line-soft ring-inset">
                <div className="flex items-center gap-2">
                  <LoadingSpinner />
                  <span>Restoring SQL… {percent(restoreProgress.bytesRead, restoreProgress.totalBytes)}%</span>
                  <span className="ml-auto shrink-0 text-xs text-fg-subtle tabular-nums">
                    {formatCount(restoreProgress.statements)} stmts · {formatBytes(restoreProgress.bytesRead)} / {formatBytes(restoreProgress.totalBytes)}
                  </span>
                </div>
                <ProgressBar value={percent(restoreProgress.bytesRead, restoreProgress.totalBytes)} />
              </div>
            )}
            {!restoring && restoreResult && (
              <div
                className={cx(
                  'rounded-lg p-3 text-sm',
                  restoreResult.errors > 0 ? 'bg-amber-500/10 text-amber-300 light:text-amber-700' : 'bg-emerald-500/10 text-emerald-300 light:text-emerald-700',
                )}
              >
                <div className="flex items-center gap-2">
                  {restoreResult.errors > 0 ? <AlertTriangle className="size-4 shrink-0" /> : <Check className="size-4 shrink-0" />}
                  <span>
                    Executed {formatCount(restoreResult.statements)} statements in {formatDuration(restoreResult.durationMs)}
                    {restoreResult.errors > 0 && ` (${restoreResult.errors} errors)`}
                  </span>
                </div>
                {restoreResult.firstError && <div className="mt-1 font-mono text-xs break-all select-text">{restoreResult.firstError}</div>}
              </div>
            )}
          </>
        )}

        {error && (
          <div role="alert" className="flex items-start gap-2 rounded-lg bg-rose-500/10 p-3 text-rose-300 light:text-rose-700">
            <AlertTriangle className="mt-0.5 size-4 shrink-0" />
            <span className="font-mono text-xs break-all select-text">{error}</span>
          </div>
        )}
      </div>
    </ModalFrame>
  );
}
