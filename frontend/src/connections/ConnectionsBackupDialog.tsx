import { ShieldCheck } from 'lucide-react';
import { useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { BackupPreview, ConflictMode } from '@/api/gen/types';
import { errorMessage, isAuthCancelled } from '@/lib/errors';
import { formatBytes } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { EngineBadge, EnvBadge } from '@/ui/badges';
import { PushButton } from '@/ui/buttons';
import { FormField, SegmentedControl, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { DialogError } from './DialogError';
import { PathField } from './PathField';
import { plural } from './homeModel';

type Tab = 'export' | 'import';

const connWord = (n: number, capital = false) => `${n} ${capital ? 'Connection' : 'connection'}${n === 1 ? '' : 's'}`;

// Runs a picker that may be unavailable (headless): its failure is shown, a typed path still works.
async function pick(picker: () => Promise<string>, onPath: (p: string) => void, onError: (e: string) => void) {
  try {
    const path = await picker();
    if (path) onPath(path);
  } catch (err) {
    onError(errorMessage(err));
  }
}

export function ConnectionsBackupDialog({ initialMode = 'export', connectionIds, onClose }: { initialMode?: Tab; connectionIds?: string[]; onClose: () => void }) {
  const savedCount = useAppStore((s) => s.connections.length);
  const [tab, setTab] = useState<Tab>(initialMode);
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [includeSecrets, setIncludeSecrets] = useState(true);
  const [exportPath, setExportPath] = useState('');
  const [exporting, setExporting] = useState(false);
  const [importPath, setImportPath] = useState('');
  const [importPass, setImportPass] = useState('');
  const [decrypting, setDecrypting] = useState(false);
  const [preview, setPreview] = useState<BackupPreview | null>(null);
  const [mode, setMode] = useState<ConflictMode>('skip');
  const [restoring, setRestoring] = useState(false);
  const [error, setError] = useState('');

  const ids = connectionIds?.length ? connectionIds : [];
  const count = ids.length ? ids.length : savedCount;
  const acceptable = passphrase.length >= 8 && passphrase === confirmation;
  const busy = exporting || decrypting || restoring;

  const runExport = async () => {
    setError('');
    if (passphrase.length < 8) return setError('Passphrase must be at least 8 characters.');
    if (passphrase !== confirmation) return setError('Passphrases do not match.');
    let path = exportPath.trim();
    if (!path) {
      await pick(ConnectionService.PickBackupExportPath, (p) => (path = p), setError);
      if (!path) return;
    }
    setExporting(true);
    try {
      const r = await ConnectionService.ExportConnectionsBackup(path, passphrase, includeSecrets, ids);
      if (!r) return;
      const file = r.path.split('/').pop() ?? r.path;
      useAppStore.getState().toast('success', `Exported ${connWord(r.connectionCount)}`, `${file} · ${formatBytes(r.sizeBytes)}${r.includesSecrets ? ' (encrypted with secrets)' : ''}`);
      onClose();
    } catch (err) {
      if (!isAuthCancelled(err)) setError(errorMessage(err));
    } finally {
      setExporting(false);
    }
  };

  const decrypt = async () => {
    setError('');
    if (!importPath.trim()) return setError('Choose a .brume-backup file first.');
    if (!importPass) return setError('Enter the backup passphrase.');
    setDecrypting(true);
    try {
      setPreview(await ConnectionService.InspectConnectionsBackup(importPath, importPass));
    } catch (err) {
      setPreview(null);
      setError(errorMessage(err));
    } finally {
      setDecrypting(false);
    }
  };

  const restore = async () => {
    if (!importPath.trim() || !importPass) return;
    setError('');
    setRestoring(true);
    try {
      const r = await ConnectionService.ImportConnectionsBackup(importPath, importPass, mode);
      const s = useAppStore.getState();
      await Promise.all([s.refreshConnections(), s.refreshFolders()]);
      const parts = [
        r.imported ? `${r.imported} imported` : '',
        r.overwritten ? `${r.overwritten} overwritten` : '',
        r.skipped ? `${r.skipped} skipped` : '',
        r.folders ? plural(r.folders, 'folder') : '',
      ].filter(Boolean);
      s.toast('success', 'Backup restored', parts.length ? parts.join(' · ') : 'No changes');
      onClose();
    } catch (err) {
      setError(errorMessage(err));
      setRestoring(false);
    }
  };

  const previewConns = preview?.connections ?? [];
  const previewFolders = preview?.folders ?? [];

  return (
    <ModalFrame
      open
      width={520}
      onClose={() => !busy && onClose()}
      title="Encrypted Connections Backup"
      subtitle="Move saved connections & folders between computers with post-quantum ML-KEM-1024 + Argon2id + AES-256-GCM."
      footer={
        <>
          <PushButton variant="ghost" onClick={onClose} disabled={busy}>
            Cancel
          </PushButton>
          {tab === 'export' ? (
            <PushButton variant="primary" loading={exporting} disabled={!acceptable || count === 0} onClick={() => void runExport()}>
              Export {connWord(count, true)}…
            </PushButton>
          ) : preview ? (
            <PushButton variant="primary" loading={restoring} disabled={previewConns.length === 0} onClick={() => void restore()}>
              Restore {connWord(previewConns.length, true)}
            </PushButton>
          ) : (
            <PushButton variant="primary" loading={decrypting} disabled={!importPath.trim() || !importPass} onClick={() => void decrypt()}>
              Decrypt &amp; Preview
            </PushButton>
          )}
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <div>
          <SegmentedControl
            value={tab}
            onChange={(t) => {
              setTab(t);
              setError('');
            }}
            options={[
              { value: 'export' as Tab, label: 'Export Backup' },
              { value: 'import' as Tab, label: 'Restore Backup' },
            ]}
          />
        </div>

        {tab === 'export' ? (
          <>
            <div className="flex items-start gap-2.5 rounded-lg bg-sky-500/10 p-3 ring-1 ring-sky-400/20 ring-inset">
              <ShieldCheck className="mt-0.5 size-4 shrink-0 text-sky-400" />
              <div>
                <div className="text-sm font-semibold">{count === 0 ? 'No saved connections yet' : `Ready to export ${plural(count, 'saved connection')}`}</div>
                <div className="mt-0.5 text-xs text-fg-subtle">
                  Protected with NIST FIPS 203 ML-KEM-1024 post-quantum key encapsulation, Argon2id (64 MiB), HKDF-SHA-512, and AES-256-GCM. Store your passphrase separately.
                </div>
              </div>
            </div>
            <ToggleSwitch label="Include database passwords & SSH secrets (encrypted inside file)" checked={includeSecrets} onChange={setIncludeSecrets} />
            <div className="grid grid-cols-2 gap-3">
              <FormField label="Passphrase" hint="Minimum 8 characters">
                <TextInput type="password" autoFocus value={passphrase} placeholder="Enter strong passphrase" onChange={(e) => setPassphrase(e.target.value)} />
              </FormField>
              <FormField label="Confirm Passphrase" hint={confirmation && confirmation !== passphrase ? <span className="text-rose-400">Does not match</span> : undefined}>
                <TextInput
                  type="password"
                  value={confirmation}
                  placeholder="Repeat passphrase"
                  onChange={(e) => setConfirmation(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && acceptable && count > 0) {
                      e.preventDefault();
                      void runExport();
                    }
                  }}
                />
              </FormField>
            </div>
            <FormField label="Save to" hint="Leave empty to choose the file in a dialog.">
              <PathField
                value={exportPath}
                inputLabel="Save to"
                placeholder="/path/to/brume-connections.brume-backup"
                browseLabel="Choose backup destination"
                onChange={setExportPath}
                onBrowse={() => void pick(ConnectionService.PickBackupExportPath, setExportPath, setError)}
              />
            </FormField>
          </>
        ) : (
          <>
            <FormField label="Backup File (.brume-backup)">
              <PathField
                value={importPath}
                inputLabel="Backup File (.brume-backup)"
                placeholder="Choose a .brume-backup file…"
                browseLabel="Browse…"
                onChange={(p) => {
                  setImportPath(p);
                  setPreview(null);
                }}
                onBrowse={() => {
                  setError('');
                  void pick(
                    ConnectionService.PickBackupImportPath,
                    (p) => {
                      setImportPath(p);
                      setPreview(null);
                    },
                    setError,
                  );
                }}
              />
            </FormField>
            <FormField label="Passphrase">
              <TextInput
                type="password"
                value={importPass}
                placeholder="Passphrase used when exporting"
                onChange={(e) => {
                  setImportPass(e.target.value);
                  setPreview(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && importPath.trim() && importPass && !preview) {
                    e.preventDefault();
                    void decrypt();
                  }
                }}
              />
            </FormField>
            {preview && (
              <div className="rounded-lg ring-1 ring-line-soft ring-inset" data-testid="backup-preview">
                <div className="flex items-center justify-between border-b border-line-soft px-3 py-1.5 text-xs">
                  <span className="font-medium text-fg-muted">
                    Decrypted {connWord(previewConns.length)}
                    {previewFolders.length > 0 && ` · ${plural(previewFolders.length, 'folder')}`}
                  </span>
                  <span className={preview.includesSecrets ? 'text-emerald-400' : 'text-fg-faint'}>{preview.includesSecrets ? 'Includes secrets' : 'No secrets'}</span>
                </div>
                <ul className="max-h-[180px] overflow-y-auto p-1">
                  {previewConns.map((c, i) => (
                    <li key={i} className="flex items-center gap-2 rounded px-2 py-1 text-sm">
                      <EngineBadge engine={c.kind} className="w-20 shrink-0" />
                      <span className="truncate font-medium">{c.name}</span>
                      <span className="min-w-0 flex-1 truncate font-mono text-xs text-fg-subtle">{c.target}</span>
                      {c.env && c.env !== 'local' && <EnvBadge env={c.env} />}
                      {c.duplicate && <span className="rounded bg-amber-500/15 px-1 text-2xs font-semibold text-amber-400">Exists</span>}
                    </li>
                  ))}
                </ul>
                {preview.duplicateCount > 0 && (
                  <div className="flex items-center gap-2 border-t border-line-soft px-3 py-2 text-xs text-fg-muted">
                    <span className="flex-1">{plural(preview.duplicateCount, 'matching connection')} found:</span>
                    <SegmentedControl
                      size="xs"
                      value={mode}
                      onChange={setMode}
                      options={[
                        { value: 'skip' as ConflictMode, label: 'Skip' },
                        { value: 'keep-both' as ConflictMode, label: 'Keep Both' },
                        { value: 'overwrite' as ConflictMode, label: 'Overwrite' },
                      ]}
                    />
                  </div>
                )}
              </div>
            )}
          </>
        )}

        <DialogError text={error} />
      </div>
    </ModalFrame>
  );
}
