import { useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { errorMessage, isAuthCancelled } from '@/lib/errors';
import { formatBytes } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { plural } from './homeModel';
import { pickPath } from './PathField';

// The export side of the backup dialog: the given connections (every saved one when none
// are given) into a file sealed with the passphrase.
export function useBackupExport(ids: string[], onClose: () => void, setError: (message: string) => void) {
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [includeSecrets, setIncludeSecrets] = useState(true);
  const [path, setPath] = useState('');
  const [exporting, setExporting] = useState(false);
  const acceptable = passphrase.length >= 8 && passphrase === confirmation;

  // Without a typed path the file is chosen in a dialog.
  const run = async () => {
    setError('');
    if (passphrase.length < 8) return setError('Passphrase must be at least 8 characters.');
    if (passphrase !== confirmation) return setError('Passphrases do not match.');
    let target = path.trim();
    if (!target) {
      await pickPath(ConnectionService.PickBackupExportPath, (p) => (target = p), setError);
      if (!target) return;
    }
    setExporting(true);
    try {
      const r = await ConnectionService.ExportConnectionsBackup(target, passphrase, includeSecrets, ids);
      if (!r) return;
      const file = r.path.split('/').pop() ?? r.path;
      useAppStore.getState().toast('success', `Exported ${plural(r.connectionCount, 'connection')}`, `${file} · ${formatBytes(r.sizeBytes)}${r.includesSecrets ? ' (encrypted with secrets)' : ''}`);
      onClose();
    } catch (err) {
      if (!isAuthCancelled(err)) setError(errorMessage(err));
    } finally {
      setExporting(false);
    }
  };

  return { passphrase, setPassphrase, confirmation, setConfirmation, includeSecrets, setIncludeSecrets, path, setPath, exporting, acceptable, run };
}

export type BackupExport = ReturnType<typeof useBackupExport>;
