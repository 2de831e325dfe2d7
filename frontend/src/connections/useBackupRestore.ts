import { useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { BackupPreview, ConflictMode } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { plural } from './homeModel';

// The restore side of the backup dialog: the file is decrypted into a preview first, then
// restored with the chosen handling of matching connections. A new file or passphrase
// drops the preview.
export function useBackupRestore(onClose: () => void, setError: (message: string) => void) {
  const [path, setPathState] = useState('');
  const [passphrase, setPassphraseState] = useState('');
  const [decrypting, setDecrypting] = useState(false);
  const [preview, setPreview] = useState<BackupPreview | null>(null);
  const [mode, setMode] = useState<ConflictMode>('skip');
  const [restoring, setRestoring] = useState(false);

  const setPath = (p: string) => {
    setPathState(p);
    setPreview(null);
  };
  const setPassphrase = (p: string) => {
    setPassphraseState(p);
    setPreview(null);
  };

  const decrypt = async () => {
    setError('');
    if (!path.trim()) return setError('Choose a .brume-backup file first.');
    if (!passphrase) return setError('Enter the backup passphrase.');
    setDecrypting(true);
    try {
      setPreview(await ConnectionService.InspectConnectionsBackup(path, passphrase));
    } catch (err) {
      setPreview(null);
      setError(errorMessage(err));
    } finally {
      setDecrypting(false);
    }
  };

  const restore = async () => {
    if (!path.trim() || !passphrase) return;
    setError('');
    setRestoring(true);
    try {
      const r = await ConnectionService.ImportConnectionsBackup(path, passphrase, mode);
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

  return { path, setPath, passphrase, setPassphrase, decrypting, preview, mode, setMode, restoring, decrypt, restore, ready: path.trim() !== '' && passphrase !== '' };
}

export type BackupRestore = ReturnType<typeof useBackupRestore>;
