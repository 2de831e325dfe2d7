import { useState } from 'react';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { SegmentedControl } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { BackupExportPane } from './BackupExportPane';
import { BackupRestorePane } from './BackupRestorePane';
import { DialogError } from './DialogError';
import { plural } from './homeModel';
import { useBackupExport } from './useBackupExport';
import { useBackupRestore } from './useBackupRestore';

type Tab = 'export' | 'import';

const tabs: { value: Tab; label: string }[] = [
  { value: 'export', label: 'Export Backup' },
  { value: 'import', label: 'Restore Backup' },
];

export function ConnectionsBackupDialog({ initialMode = 'export', connectionIds, onClose }: { initialMode?: Tab; connectionIds?: string[]; onClose: () => void }) {
  const savedCount = useAppStore((s) => s.connections.length);
  const [tab, setTab] = useState<Tab>(initialMode);
  const [error, setError] = useState('');
  const ids = connectionIds?.length ? connectionIds : [];
  const count = ids.length ? ids.length : savedCount;
  const exp = useBackupExport(ids, onClose, setError);
  const restore = useBackupRestore(onClose, setError);
  const busy = exp.exporting || restore.decrypting || restore.restoring;
  const restoreCount = restore.preview?.connections?.length ?? 0;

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
            <PushButton variant="primary" loading={exp.exporting} disabled={!exp.acceptable || count === 0} onClick={() => void exp.run()}>
              Export {plural(count, 'Connection')}…
            </PushButton>
          ) : restore.preview ? (
            <PushButton variant="primary" loading={restore.restoring} disabled={restoreCount === 0} onClick={() => void restore.restore()}>
              Restore {plural(restoreCount, 'Connection')}
            </PushButton>
          ) : (
            <PushButton variant="primary" loading={restore.decrypting} disabled={!restore.ready} onClick={() => void restore.decrypt()}>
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
            options={tabs}
          />
        </div>
        {tab === 'export' ? <BackupExportPane exp={exp} count={count} onError={setError} /> : <BackupRestorePane restore={restore} onError={setError} />}
        <DialogError text={error} />
      </div>
    </ModalFrame>
  );
}
