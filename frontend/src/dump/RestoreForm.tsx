import { File, FolderOpen } from 'lucide-react';
import { formatBytes } from '@/lib/format';
import { PushButton } from '@/ui/buttons';
import { FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { RestoreStatus } from './RestoreStatus';
import type { useRestoreRun } from './useRestoreRun';

interface Props {
  busy: boolean;
  run: ReturnType<typeof useRestoreRun>;
  singleTx: boolean;
  onSingleTx: (on: boolean) => void;
  continueOnErrors: boolean;
  onContinueOnErrors: (on: boolean) => void;
  onBrowse: () => void;
}

// The SQL file to replay and how, and how the restore goes.
export function RestoreForm({ busy, run, singleTx, onSingleTx, continueOnErrors, onContinueOnErrors, onBrowse }: Props) {
  const { file, setFile } = run;
  return (
    <>
      <FormField label="SQL File (streams directly — no size limit)">
        <div className="flex items-stretch gap-2">
          <button
            type="button"
            disabled={busy}
            onClick={onBrowse}
            className="flex min-w-0 flex-1 items-center gap-2 rounded-lg bg-[var(--surface-well)] px-3 py-2 text-left ring-1 ring-line-soft ring-inset hover:bg-hover disabled:opacity-50"
          >
            <File className="size-4 shrink-0 text-fg-subtle" />
            {file ? (
              <span className="min-w-0">
                <span className="block truncate text-sm">{file.name}</span>
                <span className="block truncate font-mono text-xs text-fg-subtle">{file.size > 0 ? `${formatBytes(file.size)} · ${file.path}` : file.path}</span>
              </span>
            ) : (
              <span className="text-sm text-fg-subtle">Choose a .sql dump file…</span>
            )}
          </button>
          <PushButton disabled={busy} icon={<FolderOpen className="size-3.5" />} onClick={onBrowse}>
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
            onSingleTx(v);
            if (v) onContinueOnErrors(false);
          }}
          label="Run in single transaction"
        />
        {!singleTx && <ToggleSwitch checked={continueOnErrors} onChange={onContinueOnErrors} label="Continue on statement errors" />}
      </div>
      <RestoreStatus restoring={run.restoring} progress={run.progress} result={run.result} />
    </>
  );
}
