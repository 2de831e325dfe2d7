import { ShieldCheck } from 'lucide-react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { plural } from './homeModel';
import { PathField, pickPath } from './PathField';
import type { BackupExport } from './useBackupExport';

// The export tab of the backup dialog: what is sealed, the passphrase twice, and where to.
export function BackupExportPane({ exp, count, onError }: { exp: BackupExport; count: number; onError: (message: string) => void }) {
  return (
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
      <ToggleSwitch label="Include database passwords & SSH secrets (encrypted inside file)" checked={exp.includeSecrets} onChange={exp.setIncludeSecrets} />
      <div className="grid grid-cols-2 gap-3">
        <FormField label="Passphrase" hint="Minimum 8 characters">
          <TextInput type="password" autoFocus value={exp.passphrase} placeholder="Enter strong passphrase" onChange={(e) => exp.setPassphrase(e.target.value)} />
        </FormField>
        <FormField label="Confirm Passphrase" hint={exp.confirmation && exp.confirmation !== exp.passphrase ? <span className="text-rose-400">Does not match</span> : undefined}>
          <TextInput
            type="password"
            value={exp.confirmation}
            placeholder="Repeat passphrase"
            onChange={(e) => exp.setConfirmation(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && exp.acceptable && count > 0) {
                e.preventDefault();
                void exp.run();
              }
            }}
          />
        </FormField>
      </div>
      <FormField label="Save to" hint="Leave empty to choose the file in a dialog.">
        <PathField
          value={exp.path}
          inputLabel="Save to"
          placeholder="/path/to/brume-connections.brume-backup"
          browseLabel="Choose backup destination"
          onChange={exp.setPath}
          onBrowse={() => void pickPath(ConnectionService.PickBackupExportPath, exp.setPath, onError)}
        />
      </FormField>
    </>
  );
}
