import { Check } from 'lucide-react';
import type { ImportCandidate } from '@/api/gen/types';
import { EnvBadge, engineTile } from '@/ui/badges';
import { cx } from '@/ui/cx';
import { EngineLogo } from '@/ui/EngineLogo';
import { candidateTarget } from './importModel';

// One connection found in the source: its checkbox, engine, name, badges and target.
export function ImportCandidateRow({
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
        'flex h-12 w-full items-center gap-2.5 rounded-md px-2 py-1.5 text-left transition-colors hover:bg-[var(--surface-hover)]',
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
