import { Plug, Save } from 'lucide-react';
import type { MouseEvent } from 'react';
import type { Container } from '@/api/gen/types';
import { engineLabel } from '@/lib/constants';
import { engineTile } from '@/ui/badges';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EngineLogo } from '@/ui/EngineLogo';

export function ContainerCard({
  container: c,
  openKey,
  connecting,
  onPrimary,
  onDisconnect,
  onSave,
  onContextMenu,
}: {
  container: Container;
  openKey: string | null;
  connecting: boolean;
  onPrimary: () => void;
  onDisconnect: () => void;
  onSave: () => void;
  onContextMenu: (e: MouseEvent) => void;
}) {
  const tile = engineTile(c.kind);
  const who = c.user && c.database ? `${c.user}/${c.database}` : c.user || c.database;
  return (
    <div
      role="listitem"
      aria-label={c.displayName}
      title={`${c.image} · ${c.status}`}
      onDoubleClick={onPrimary}
      onContextMenu={onContextMenu}
      className="group flex min-w-0 items-center gap-3 rounded-lg bg-raised/60 px-3 py-2.5 ring-1 ring-line-soft ring-inset select-none hover:bg-raised"
    >
      <span className={cx('relative flex size-9 shrink-0 items-center justify-center rounded-lg ring-2 ring-sky-400/50 ring-inset', tile.tile)}>
        <EngineLogo engine={c.kind} className={cx('size-[55%]', tile.fg)} />
        {openKey && <span className="absolute -right-0.5 -bottom-0.5 size-2.5 rounded-full bg-emerald-400 ring-2 ring-panel" />}
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1.5">
          <span className="truncate text-sm font-semibold">{c.displayName}</span>
          <span className="rounded bg-sky-500/15 px-1 text-2xs font-semibold text-sky-400">{c.runtime || 'Docker'}</span>
          {c.savedConnectionId && <span className="rounded bg-[var(--surface-chip)] px-1 text-2xs font-semibold text-fg-muted">Saved</span>}
        </div>
        <div className="truncate text-xs text-fg-subtle">
          {engineLabel(c.kind)} · <span className="font-mono">127.0.0.1:{c.port}</span>
          {who && <> · {who}</>}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-1">
        {!c.savedConnectionId && (
          <IconButton label="Save as Connection…" size="sm" className="opacity-0 group-hover:opacity-100" onClick={onSave}>
            <Save className="size-3.5" />
          </IconButton>
        )}
        {connecting ? (
          <LoadingSpinner className="mx-2" />
        ) : openKey ? (
          <>
            <IconButton label="Disconnect" size="sm" onClick={onDisconnect}>
              <Plug className="size-3.5" />
            </IconButton>
            <PushButton size="xs" variant="primary" onClick={onPrimary}>
              Open
            </PushButton>
          </>
        ) : (
          <PushButton size="xs" onClick={onPrimary}>
            {c.savedConnectionId ? 'Connect' : 'Quick Connect'}
          </PushButton>
        )}
      </div>
    </div>
  );
}
