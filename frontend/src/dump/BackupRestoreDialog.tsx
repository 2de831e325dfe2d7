import { AlertTriangle, Download, Upload } from 'lucide-react';
import { useState } from 'react';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { SegmentedControl } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { DumpForm } from './DumpForm';
import { tableKey } from './dumpModel';
import { RestoreForm } from './RestoreForm';
import { useAnonymizePlan } from './useAnonymizePlan';
import { useDumpRun, type DumpChoices } from './useDumpRun';
import { useRestoreRun } from './useRestoreRun';

type Mode = 'dump' | 'restore';

export interface BackupRestoreDialogProps {
  sessionKey: string;
  database: string;
  initialMode?: Mode;
  initialTables?: string[];
  onClose: () => void;
}

const DEFAULT_CHOICES: DumpChoices = { schema: true, data: true, drop: false, gzip: false, anonymize: false };

// Dumps one database of a session to a SQL file and replays SQL files into it.
export function BackupRestoreDialog({ sessionKey, database, initialMode, initialTables, onClose }: BackupRestoreDialogProps) {
  const entry = useAppStore((s) => s.sessions[sessionKey]);
  const tables = entry?.tables ?? [];
  const connName = entry?.info.name || sessionKey;
  const env = entry?.info.env || 'local';

  const [mode, setMode] = useState<Mode>(initialMode ?? 'dump');
  const [choices, setChoices] = useState<DumpChoices>(DEFAULT_CHOICES);
  const [allTables, setAllTables] = useState(!initialTables?.length);
  const [selected, setSelected] = useState<string[]>(initialTables ?? []);
  const [tableFilter, setTableFilter] = useState('');
  const [dumpPath, setDumpPath] = useState('');
  const [singleTx, setSingleTx] = useState(true);
  const [continueOnErrors, setContinueOnErrors] = useState(false);
  const [error, setError] = useState('');
  const dumpRun = useDumpRun(sessionKey, database, setError);
  const restoreRun = useRestoreRun(sessionKey, database, setError);
  const busy = dumpRun.dumping || restoreRun.restoring;
  const selection = allTables ? [] : selected;
  const panelShown = mode === 'dump' && choices.anonymize && choices.data;
  const plan = useAnonymizePlan(sessionKey, database, selection, panelShown, setError);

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
  const dump = () => {
    if (busy) return;
    void dumpRun.start({ choices, tables: selected, allTables, tableCount: tables.length, path: dumpPath, rules: plan.rules });
  };
  const cancel = () => {
    dumpRun.cancel();
    restoreRun.cancel();
  };

  const footer = busy ? (
    <PushButton variant="danger" onClick={cancel}>
      Cancel Operation
    </PushButton>
  ) : (
    <>
      <PushButton onClick={close}>Close</PushButton>
      {mode === 'dump' ? (
        <PushButton variant="primary" icon={<Download className="size-3.5" />} disabled={!choices.schema && !choices.data} onClick={dump}>
          Choose File &amp; Dump…
        </PushButton>
      ) : (
        <PushButton variant="danger" icon={<Upload className="size-3.5" />} disabled={!restoreRun.file?.path} onClick={() => !busy && void restoreRun.start(singleTx, continueOnErrors)}>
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
            { value: 'dump', label: choices.gzip ? 'Backup / Dump (.sql.gz)' : 'Backup / Dump (.sql)' },
            { value: 'restore', label: 'Restore (.sql / .gz)' },
          ]}
        />
        {mode === 'dump' ? (
          <DumpForm
            database={database}
            tables={tables}
            choices={choices}
            onChoices={setChoices}
            allTables={allTables}
            selected={selected}
            onAllTables={chooseSelected}
            onSelected={setSelected}
            tableFilter={tableFilter}
            onTableFilter={setTableFilter}
            path={dumpPath}
            onPath={setDumpPath}
            plan={plan}
            run={dumpRun}
          />
        ) : (
          <RestoreForm
            busy={busy}
            run={restoreRun}
            singleTx={singleTx}
            onSingleTx={setSingleTx}
            continueOnErrors={continueOnErrors}
            onContinueOnErrors={setContinueOnErrors}
            onBrowse={() => !busy && void restoreRun.browse()}
          />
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
