import { Check, Folder, Pencil } from 'lucide-react';
import type { MouseEvent, PointerEvent } from 'react';
import type { Connection } from '@/api/gen/types';
import { engineLabel } from '@/lib/constants';
import { protectionLevels, resolveProtection } from '@/lib/protection';
import { EnvBadge } from '@/ui/badges';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { ProtectionIcon } from '@/ui/ProtectionIcon';
import { ConnectionTile } from './ConnectionIcon';
import { describeConnectionTarget } from './homeModel';

export interface CardProps {
  conn: Connection;
  open: boolean;
  connecting: boolean;
  selectMode: boolean;
  selected: boolean;
  showFolder: boolean;
  onPointerDown: (e: PointerEvent<HTMLDivElement>) => void;
  onClick: (e: MouseEvent<HTMLDivElement>) => void;
  onDoubleClick: () => void;
  onContextMenu: (e: MouseEvent) => void;
  onConnect: () => void;
  onOpen: () => void;
  onDisconnect: () => void;
  onEdit: () => void;
}

export function ConnectionCard(p: CardProps) {
  const c = p.conn;
  const level = resolveProtection(c.protection, c.env);
  return (
    <div
      role="listitem"
      aria-label={c.name}
      aria-selected={p.selectMode ? p.selected : undefined}
      data-connection-id={c.id}
      onPointerDown={p.onPointerDown}
      onClick={p.onClick}
      onDoubleClick={p.onDoubleClick}
      onContextMenu={p.onContextMenu}
      className={cx(
        'group flex min-w-0 items-center gap-3 rounded-lg px-3 py-2.5 ring-1 ring-inset transition-colors select-none',
        p.selected ? 'bg-rose-500/10 ring-rose-500/40' : 'bg-raised/60 ring-line-soft hover:bg-raised hover:ring-line',
      )}
    >
      {p.selectMode && (
        <span
          role="checkbox"
          aria-checked={p.selected}
          aria-label={`Select ${c.name}`}
          className={cx('flex size-4 shrink-0 items-center justify-center rounded ring-1 ring-inset', p.selected ? 'bg-rose-500 text-white ring-rose-500' : 'ring-line')}
        >
          {p.selected && <Check className="size-3" />}
        </span>
      )}
      <ConnectionTile engine={c.kind} icon={c.icon} color={c.color}>
        {p.open && <span className="absolute -right-0.5 -bottom-0.5 size-2.5 rounded-full bg-emerald-400 ring-2 ring-panel" aria-label="connected" />}
      </ConnectionTile>
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1.5">
          <span className="truncate text-sm font-semibold text-fg">{c.name}</span>
          {c.env && c.env !== 'local' && <EnvBadge env={c.env} />}
          {c.ssh?.enabled && <span className="rounded bg-[var(--surface-chip)] px-1 text-2xs font-semibold text-fg-muted">SSH</span>}
          {level !== 'open' && (
            <span title={`${protectionLevels[level].label}: ${protectionLevels[level].summary}`}>
              <ProtectionIcon level={level} />
            </span>
          )}
          {p.showFolder && c.groupName && (
            <span className="inline-flex max-w-32 items-center gap-1 truncate rounded bg-[var(--surface-chip)] px-1 text-2xs text-fg-subtle">
              <Folder className="size-2.5 shrink-0" />
              {c.groupName}
            </span>
          )}
        </div>
        <div className="truncate text-xs text-fg-subtle">
          {engineLabel(c.kind)} · <span className="font-mono">{describeConnectionTarget(c)}</span>
        </div>
      </div>
      {!p.selectMode && (
        <div className="flex shrink-0 items-center gap-1">
          <IconButton label="Edit Connection" size="sm" className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100" onClick={p.onEdit}>
            <Pencil className="size-3.5" />
          </IconButton>
          {p.connecting ? (
            <LoadingSpinner className="mx-2" />
          ) : p.open ? (
            <>
              <PushButton size="xs" variant="ghost" onClick={p.onDisconnect}>
                Disconnect
              </PushButton>
              <PushButton size="xs" variant="primary" onClick={p.onOpen}>
                Open
              </PushButton>
            </>
          ) : (
            <PushButton size="xs" onClick={p.onConnect}>
              Connect
            </PushButton>
          )}
        </div>
      )}
    </div>
  );
}
