import { Check, Download, FileUp, KeyRound } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { ImportCandidate, ImportSource, SSHAgentInfo } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { EnvBadge, engineTile } from '@/ui/badges';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EngineLogo } from '@/ui/EngineLogo';
import { Dropdown, TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { DialogError } from './DialogError';
import { plural } from './homeModel';
import { applyTunnelAuth, baseName, candidateKey, candidateTarget, initialSelection, matchesFilter, passwordNote, tunnelChip } from './importModel';

const FILE = 'file';

function SourceButton({ source, chosen, onChoose }: { source: ImportSource; chosen: boolean; onChoose: () => void }) {
  return (
    <button
      type="button"
      disabled={!source.detected}
      onClick={onChoose}
      title={source.detected ? source.path : `${source.name} not found in ~/Library/Application Support`}
      className={cx(
        'flex h-8 items-center gap-2 rounded-md px-2.5 text-sm ring-1 ring-inset transition-colors',
        chosen ? 'bg-accent/15 text-fg ring-accent/60' : 'bg-[var(--surface-chip)] text-fg-muted ring-line-soft hover:text-fg',
        !source.detected && 'cursor-default opacity-50 hover:text-fg-muted',
      )}
    >
      <span className={cx('size-1.5 rounded-full', source.detected ? 'bg-emerald-400' : 'bg-fg-faint')} />
      <span className="font-medium">{source.name}</span>
      <span className="text-xs text-fg-subtle tabular-nums">{source.detected ? source.count : 'Not found'}</span>
    </button>
  );
}

function CandidateRow({
  candidate,
  chosen,
  chip,
  onToggle,
}: {
  candidate: ImportCandidate;
  chosen: boolean;
  chip: string;
  onToggle: () => void;
}) {
  const conn = candidate.connection;
  const kind = conn.kind || 'postgres';
  const tile = engineTile(kind);
  return (
    <button
      type="button"
      disabled={!candidate.supported}
      onClick={onToggle}
      data-testid="import-row"
      className={cx(
        'flex w-full items-center gap-2.5 rounded-md px-2 py-1.5 text-left transition-colors hover:bg-[var(--surface-hover)]',
        !candidate.supported && 'pointer-events-none opacity-45',
      )}
    >
      <span
        role="checkbox"
        aria-checked={chosen}
        className={cx(
          'flex size-4 shrink-0 items-center justify-center rounded ring-1 ring-inset',
          chosen ? 'bg-accent text-white ring-accent' : 'ring-[var(--border-input)]',
        )}
      >
        {chosen && <Check className="size-3" strokeWidth={3} />}
      </span>
      <span className={cx('flex size-7 shrink-0 items-center justify-center rounded-md', tile.tile)}>
        <EngineLogo engine={kind} className={cx('size-4', tile.fg)} />
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex min-w-0 items-center gap-1.5">
          <span className="truncate text-sm font-medium text-fg">{conn.name}</span>
          {conn.env && conn.env !== 'local' && <EnvBadge env={conn.env} />}
          {conn.ssh?.enabled && (
            <span className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs font-medium whitespace-nowrap text-fg-muted">{chip}</span>
          )}
          {candidate.duplicate && (
            <span className="rounded bg-amber-500/15 px-1.5 text-2xs font-medium whitespace-nowrap text-amber-300 light:text-amber-700">
              Already in Brume
            </span>
          )}
          {candidate.isSample && <span className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs font-medium text-fg-subtle">Sample</span>}
          {!candidate.supported && <span className="text-2xs whitespace-nowrap text-fg-subtle">{candidate.reason || 'Unsupported'}</span>}
        </span>
        <span className="block truncate font-mono text-xs text-fg-subtle">{candidateTarget(candidate)}</span>
      </span>
    </button>
  );
}

export function ImportAppDialog({ onClose }: { onClose: () => void }) {
  const folders = useAppStore((s) => s.folders);
  const [sources, setSources] = useState<ImportSource[]>([]);
  const [agents, setAgents] = useState<SSHAgentInfo[]>([]);
  const [loadingSources, setLoadingSources] = useState(true);
  const [chosenSource, setChosenSource] = useState<string | null>(null);
  const [filePath, setFilePath] = useState('');
  const [folder, setFolder] = useState('');
  const [candidates, setCandidates] = useState<ImportCandidate[]>([]);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState('');
  const [selected, setSelected] = useState<Record<string, boolean>>({});
  const [filter, setFilter] = useState('');
  const [tunnelAuth, setTunnelAuth] = useState('');
  const [importing, setImporting] = useState(false);
  const open = useRef(true);
  const scanSeq = useRef(0);

  const scan = async (sourceId: string, path: string) => {
    const seq = ++scanSeq.current;
    setScanning(true);
    setError('');
    setFilter('');
    try {
      const found = (await ConnectionService.ScanImportSource(sourceId, path)) ?? [];
      if (!open.current || seq !== scanSeq.current) return;
      setCandidates(found);
      setSelected(initialSelection(found));
    } catch (err) {
      if (!open.current || seq !== scanSeq.current) return;
      setCandidates([]);
      setSelected({});
      setError(errorMessage(err));
    } finally {
      if (open.current && seq === scanSeq.current) setScanning(false);
    }
  };

  useEffect(() => {
    open.current = true;
    ConnectionService.DetectSSHAgents().then(
      (list) => open.current && setAgents(list ?? []),
      () => {},
    );
    ConnectionService.DetectImportSources().then(
      (list) => {
        if (!open.current) return;
        const all = list ?? [];
        setSources(all);
        setLoadingSources(false);
        const first = all.find((s) => s.detected && s.count > 0) ?? all.find((s) => s.detected);
        if (first) {
          setChosenSource(first.id);
          void scan(first.id, '');
        }
      },
      (err) => {
        if (!open.current) return;
        setLoadingSources(false);
        setError(errorMessage(err));
      },
    );
    return () => {
      open.current = false;
    };
  }, []);

  const chooseSource = (id: string) => {
    setFilePath('');
    setChosenSource(id);
    void scan(id, '');
  };

  const chooseFile = async () => {
    try {
      const path = await ConnectionService.PickImportFile();
      if (!path) return;
      setChosenSource(FILE);
      setFilePath(path);
      void scan(FILE, path);
    } catch (err) {
      useAppStore.getState().toast('error', 'Could not open file', errorMessage(err));
    }
  };

  const keyed = useMemo(() => candidates.map((c, i) => ({ c, key: candidateKey(c, i) })), [candidates]);
  const visible = keyed.filter(({ c }) => matchesFilter(c, filter));
  const selectable = keyed.filter(({ c }) => c.supported);
  const chosen = selectable.filter(({ key }) => selected[key]);
  const allChosen = selectable.length > 0 && chosen.length === selectable.length;
  const showTunnel = selectable.some(({ c }) => c.connection.ssh?.enabled);
  const toolName = sources.find((s) => s.id === chosenSource)?.name ?? 'the app';
  const note = passwordNote(
    chosenSource === FILE,
    toolName,
    chosen.map(({ c }) => c),
  );
  const anyDetected = sources.some((s) => s.detected);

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
      const sourceName =
        chosenSource === FILE
          ? baseName(filePath) || 'file'
          : (sources.find((s) => s.id === chosenSource)?.name ?? 'app');
      store.toast(
        'success',
        `Imported ${count} connection${count === 1 ? '' : 's'}`,
        group ? `Into folder “${group}”` : `From ${sourceName}`,
      );
      store.openConnections();
      onClose();
    } catch (err) {
      store.toast('error', 'Import failed', errorMessage(err));
      setImporting(false);
    }
  };

  let body;
  if (scanning) {
    body = (
      <div className="flex h-40 items-center justify-center gap-2 text-sm text-fg-muted">
        <LoadingSpinner /> Reading connections…
      </div>
    );
  } else if (error) {
    body = <DialogError text={error} />;
  } else if (!chosenSource) {
    body = (
      <div className="flex flex-col items-center gap-2 rounded-lg bg-[var(--surface-well)] px-6 py-8 text-center ring-1 ring-line-soft ring-inset">
        <div className="text-sm font-semibold text-fg">{anyDetected ? 'Choose a source above' : 'No TablePlus or TablePro files found'}</div>
        <div className="max-w-sm text-xs text-fg-muted">
          Pick an exported <code className="font-mono">Connections.plist</code> or <code className="font-mono">connections.json</code>{' '}
          file from iCloud, Dropbox, or disk.
        </div>
        <PushButton className="mt-1" icon={<FileUp className="size-3.5" />} onClick={() => void chooseFile()}>
          Choose File…
        </PushButton>
      </div>
    );
  } else if (!candidates.length) {
    body = <div className="py-10 text-center text-sm text-fg-muted">No connections found in this source.</div>;
  } else {
    body = (
      <div className="flex flex-col gap-2.5">
        <div className="flex items-center gap-2">
          {candidates.length > 5 && (
            <TextInput
              className="min-w-0 flex-[2]"
              value={filter}
              placeholder={`Filter ${candidates.length} connections…`}
              onChange={(e) => setFilter(e.target.value)}
            />
          )}
          <TextInput
            className="min-w-0 flex-1"
            value={folder}
            list="brume-import-folders"
            placeholder="Folder (optional)"
            onChange={(e) => setFolder(e.target.value)}
          />
          <datalist id="brume-import-folders">
            {folders.map((f) => (
              <option key={f.name} value={f.name} />
            ))}
          </datalist>
          <PushButton onClick={toggleAll} disabled={!selectable.length}>
            {allChosen ? 'Select none' : 'Select all'}
          </PushButton>
        </div>
        {showTunnel && (
          <div className="flex items-center gap-2 text-xs text-fg-muted">
            <KeyRound className="size-3.5 text-fg-subtle" />
            <span className="whitespace-nowrap">SSH tunnel auth</span>
            <Dropdown className="flex-1" value={tunnelAuth} onChange={(e) => setTunnelAuth(e.target.value)} aria-label="SSH tunnel auth">
              <option value="">Keep detected per connection</option>
              <option value="agent:auto">SSH Agent (Auto-detect)</option>
              {agents.map((a) => (
                <option key={a.socket} value={`agent:${a.socket}`}>
                  {a.label}
                </option>
              ))}
              <option value="config">SSH Config (~/.ssh/config)</option>
            </Dropdown>
          </div>
        )}
        <div className="max-h-[320px] overflow-y-auto rounded-lg p-1 ring-1 ring-line-soft ring-inset" data-testid="import-list">
          {visible.length === 0 ? (
            <div className="py-6 text-center text-sm text-fg-muted">No matching connections</div>
          ) : (
            visible.map(({ c, key }) => (
              <CandidateRow
                key={key}
                candidate={c}
                chosen={!!selected[key] && c.supported}
                chip={tunnelChip(applyTunnelAuth(c.connection, tunnelAuth), agents)}
                onToggle={() => setSelected((s) => ({ ...s, [key]: !s[key] }))}
              />
            ))
          )}
        </div>
        {note && <div className="text-xs text-fg-subtle">{note}</div>}
      </div>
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
          <PushButton
            variant="primary"
            icon={<Download className="size-3.5" />}
            loading={importing}
            disabled={!chosen.length || scanning}
            onClick={() => void runImport()}
          >
            {chosen.length ? `Import ${chosen.length} Connection${chosen.length === 1 ? '' : 's'}` : 'Import'}
          </PushButton>
        </>
      }
    >
      <div className="mb-3 flex flex-wrap items-center gap-2">
        {loadingSources ? (
          <div className="flex h-8 items-center gap-2 text-sm text-fg-muted">
            <LoadingSpinner /> Scanning installed apps…
          </div>
        ) : (
          sources.map((s) => <SourceButton key={s.id} source={s} chosen={chosenSource === s.id} onChoose={() => chooseSource(s.id)} />)
        )}
        <PushButton
          className={cx('ml-auto', chosenSource === FILE && 'ring-1 ring-accent/60')}
          icon={<FileUp className="size-3.5" />}
          onClick={() => void chooseFile()}
        >
          {filePath ? baseName(filePath) : 'Choose File…'}
        </PushButton>
      </div>
      {body}
    </ModalFrame>
  );
}
