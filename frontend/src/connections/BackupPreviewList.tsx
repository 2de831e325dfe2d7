import type { BackupPreview, ConflictMode } from '@/api/gen/types';
import { EngineBadge, EnvBadge } from '@/ui/badges';
import { SegmentedControl } from '@/ui/inputs';
import { plural } from './homeModel';

const conflictModes: { value: ConflictMode; label: string }[] = [
  { value: 'skip', label: 'Skip' },
  { value: 'keep-both', label: 'Keep Both' },
  { value: 'overwrite', label: 'Overwrite' },
];

// What a decrypted backup holds, and what to do with connections that match saved ones.
export function BackupPreviewList({ preview, mode, onMode }: { preview: BackupPreview; mode: ConflictMode; onMode: (mode: ConflictMode) => void }) {
  const connections = preview.connections ?? [];
  const folders = preview.folders ?? [];
  return (
    <div className="rounded-lg ring-1 ring-line-soft ring-inset" data-testid="backup-preview">
      <div className="flex items-center justify-between border-b border-line-soft px-3 py-1.5 text-xs">
        <span className="font-medium text-fg-muted">
          Decrypted {plural(connections.length, 'connection')}
          {folders.length > 0 && ` · ${plural(folders.length, 'folder')}`}
        </span>
        <span className={preview.includesSecrets ? 'text-emerald-400' : 'text-fg-faint'}>{preview.includesSecrets ? 'Includes secrets' : 'No secrets'}</span>
      </div>
      <ul className="max-h-[180px] overflow-y-auto p-1">
        {connections.map((c, i) => (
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
          <SegmentedControl size="xs" value={mode} onChange={onMode} options={conflictModes} />
        </div>
      )}
    </div>
  );
}
