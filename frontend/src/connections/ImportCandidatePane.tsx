import type { SSHAgentInfo } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { TextInput } from '@/ui/inputs';
import { ImportCandidateList, type KeyedCandidate } from './ImportCandidateList';
import { applyTunnelAuth, tunnelChip } from './importModel';
import { ImportTunnelAuth } from './ImportTunnelAuth';
import type { ImportScan } from './useImportScan';

// The connections a source holds, to choose from, with the folder and tunnel
// authentication they are imported with.
export function ImportCandidatePane({
  scan,
  keyed,
  folder,
  onFolder,
  tunnelAuth,
  onTunnelAuth,
  agents,
  showTunnel,
  allChosen,
  canSelect,
  onToggleAll,
  note,
}: {
  scan: ImportScan;
  keyed: KeyedCandidate[];
  folder: string;
  onFolder: (name: string) => void;
  tunnelAuth: string;
  onTunnelAuth: (choice: string) => void;
  agents: SSHAgentInfo[];
  showTunnel: boolean;
  allChosen: boolean;
  canSelect: boolean;
  onToggleAll: () => void;
  note: string;
}) {
  const folders = useAppStore((s) => s.folders);
  const { candidates, filter } = scan;
  return (
    <div className="flex flex-col gap-2.5">
      <div className="flex items-center gap-2">
        {candidates.length > 5 && (
          <TextInput className="min-w-0 flex-[2]" value={filter} placeholder={`Filter ${candidates.length} connections…`} onChange={(e) => scan.setFilter(e.target.value)} />
        )}
        <TextInput className="min-w-0 flex-1" value={folder} list="brume-import-folders" placeholder="Folder (optional)" onChange={(e) => onFolder(e.target.value)} />
        <datalist id="brume-import-folders">
          {folders.map((f) => (
            <option key={f.name} value={f.name} />
          ))}
        </datalist>
        <PushButton onClick={onToggleAll} disabled={!canSelect}>
          {allChosen ? 'Select none' : 'Select all'}
        </PushButton>
      </div>
      {showTunnel && <ImportTunnelAuth value={tunnelAuth} onChange={onTunnelAuth} agents={agents} />}
      <ImportCandidateList
        keyed={keyed}
        filter={filter}
        selected={scan.selected}
        chip={(conn) => tunnelChip(applyTunnelAuth(conn, tunnelAuth), agents)}
        onToggle={(key) => scan.setSelected((s) => ({ ...s, [key]: !s[key] }))}
      />
      {note && <div className="text-xs text-fg-subtle">{note}</div>}
    </div>
  );
}
