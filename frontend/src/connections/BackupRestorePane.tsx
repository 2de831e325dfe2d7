import * as ConnectionService from '@/api/gen/ConnectionService';
import { FormField, TextInput } from '@/ui/inputs';
import { BackupPreviewList } from './BackupPreviewList';
import { PathField, pickPath } from './PathField';
import type { BackupRestore } from './useBackupRestore';

// The restore tab of the backup dialog: the file and its passphrase, then what it holds.
export function BackupRestorePane({ restore, onError }: { restore: BackupRestore; onError: (message: string) => void }) {
  return (
    <>
      <FormField label="Backup File (.brume-backup)">
        <PathField
          value={restore.path}
          inputLabel="Backup File (.brume-backup)"
          placeholder="Choose a .brume-backup file…"
          browseLabel="Browse…"
          onChange={restore.setPath}
          onBrowse={() => {
            onError('');
            void pickPath(ConnectionService.PickBackupImportPath, restore.setPath, onError);
          }}
        />
      </FormField>
      <FormField label="Passphrase">
        <TextInput
          type="password"
          value={restore.passphrase}
          placeholder="Passphrase used when exporting"
          onChange={(e) => restore.setPassphrase(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && restore.ready && !restore.preview) {
              e.preventDefault();
              void restore.decrypt();
            }
          }}
        />
      </FormField>
      {restore.preview && <BackupPreviewList preview={restore.preview} mode={restore.mode} onMode={restore.setMode} />}
    </>
  );
}
