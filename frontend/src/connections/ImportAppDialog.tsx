import { Download, FileUp } from 'lucide-react';
import { useMemo, useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { ModalFrame } from '@/ui/ModalFrame';
import { DialogError } from './DialogError';
import { plural } from './homeModel';
import { ImportCandidatePane } from './ImportCandidatePane';
import { applyTunnelAuth, baseName, candidateKey, passwordNote } from './importModel';
import { ImportSourceBar } from './ImportSourceBar';
import { FILE_SOURCE, useImportScan } from './useImportScan';
import { useSshAgents } from './useSshAgents';

export function ImportAppDialog({ onClose }: { onClose: () => void }) {
  const agents = useSshAgents();
  const scan = useImportScan();
  const [folder, setFolder] = useState('');
  const [tunnelAuth, setTunnelAuth] = useState('');
  const [importing, setImporting] = useState(false);
  const { sources, chosenSource, filePath, candidates, selected, setSelected } = scan;

  const keyed = useMemo(() => candidates.map((c, i) => ({ c, key: candidateKey(c, i) })), [candidates]);
  const selectable = keyed.filter(({ c }) => c.supported);
  const chosen = selectable.filter(({ key }) => selected[key]);
  const allChosen = selectable.length > 0 && chosen.length === selectable.length;
  const toolName = sources.find((s) => s.id === chosenSource)?.name ?? 'the app';

  const toggleAll = () => {
    if (allChosen) return setSelected({});
    const next: Record<string, boolean> = {};
    for (const { key } of selectable) next[key] = true;
    setSelected(next);
  };

  const runImport = async () => {
    if (!chosen.length || importing) return;
    setImporting(true);
    const store = useAppStore.getState();
    const group = folder.trim();
    const conns = chosen.map(({ c }) => {
      const conn = applyTunnelAuth(c.connection, tunnelAuth);
      return group ? { ...conn, groupName: group } : conn;
    });
    try {
      const result = await ConnectionService.ImportConnections(conns);
      await Promise.all([store.refreshConnections(), store.refreshFolders()]);
      const count = result.imported?.length ?? 0;
      const sourceName = chosenSource === FILE_SOURCE ? baseName(filePath) || 'file' : (sources.find((s) => s.id === chosenSource)?.name ?? 'app');
      store.toast('success', `Imported ${count} connection${count === 1 ? '' : 's'}`, group ? `Into folder “${group}”` : `From ${sourceName}`);
      store.openConnections();
      onClose();
    } catch (err) {
      store.toast('error', 'Import failed', errorMessage(err));
      setImporting(false);
    }
  };

  let body;
  if (scan.scanning) {
    body = (
      <div className="flex h-40 items-center justify-center gap-2 text-sm text-fg-muted">
        <LoadingSpinner /> Reading connections…
      </div>
    );
  } else if (scan.error) {
    body = <DialogError text={scan.error} />;
  } else if (!chosenSource) {
    body = (
      <div className="flex flex-col items-center gap-2 rounded-lg bg-[var(--surface-well)] px-6 py-8 text-center ring-1 ring-line-soft ring-inset">
        <div className="text-sm font-semibold text-fg">{sources.some((s) => s.detected) ? 'Choose a source above' : 'No TablePlus or TablePro files found'}</div>
        <div className="max-w-sm text-xs text-fg-muted">
          Pick an exported <code className="font-mono">Connections.plist</code> or <code className="font-mono">connections.json</code>{' '}
          file from iCloud, Dropbox, or disk.
        </div>
        <PushButton className="mt-1" icon={<FileUp className="size-3.5" />} onClick={() => void scan.chooseFile()}>
          Choose File…
        </PushButton>
      </div>
    );
  } else if (!candidates.length) {
    body = <div className="py-10 text-center text-sm text-fg-muted">No connections found in this source.</div>;
  } else {
    body = (
      <ImportCandidatePane
        scan={scan}
        keyed={keyed}
        folder={folder}
        onFolder={setFolder}
        tunnelAuth={tunnelAuth}
        onTunnelAuth={setTunnelAuth}
        agents={agents}
        showTunnel={selectable.some(({ c }) => c.connection.ssh?.enabled)}
        allChosen={allChosen}
        canSelect={selectable.length > 0}
        onToggleAll={toggleAll}
        note={passwordNote(chosenSource === FILE_SOURCE, toolName, chosen.map(({ c }) => c))}
      />
    );
  }

  return (
    <ModalFrame
      open
      onClose={() => !importing && onClose()}
      width={600}
      title="Import Connections"
      subtitle="Bring saved connections in from TablePlus, TablePro, or an exported file."
      footer={
        <>
          <div className="mr-auto text-xs text-fg-muted">
            {chosen.length ? `${plural(chosen.length, 'connection')} selected` : candidates.length ? 'Select connections to import' : ''}
          </div>
          <PushButton variant="ghost" disabled={importing} onClick={onClose}>
            Cancel
          </PushButton>
          <PushButton variant="primary" icon={<Download className="size-3.5" />} loading={importing} disabled={!chosen.length || scan.scanning} onClick={() => void runImport()}>
            {chosen.length ? `Import ${chosen.length} Connection${chosen.length === 1 ? '' : 's'}` : 'Import'}
          </PushButton>
        </>
      }
    >
      <ImportSourceBar scan={scan} />
      {body}
    </ModalFrame>
  );
}
