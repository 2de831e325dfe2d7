import { LogOut, Save } from 'lucide-react';
import { useState, type MouseEvent } from 'react';
import { Slot, useScreens } from '@/app/Slot';
import { protectionLevels } from '@/lib/protection';
import { splitWorkspaceKey } from '@/lib/workspace';
import { useAppStore } from '@/store/appStore';
import { useWorkspaceLabel } from '@/store/workspaceLabel';
import { EnvBadge, engineTile } from '@/ui/badges';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { PopupMenu, type PopupMenuEntry } from '@/ui/PopupMenu';
import { ProtectionIcon } from '@/ui/ProtectionIcon';
import { WorkspaceIcon } from './WorkspaceIcon';

export function SessionHeader({ sessionKey }: { sessionKey: string }) {
  const label = useWorkspaceLabel(sessionKey);
  const live = useAppStore((s) => !!s.sessions[sessionKey]);
  const runtime = useAppStore((s) => s.dockerRuntime);
  if (!label) return null;
  const tile = engineTile(label.engine);
  const [kind, id] = splitWorkspaceKey(sessionKey);
  const store = useAppStore.getState;
  return (
    <div className="shrink-0 border-b border-line-soft px-3 pt-3 pb-2.5">
      <div className="flex items-center gap-2.5">
        <div className={cx('flex size-8 shrink-0 items-center justify-center rounded-lg', tile.tile, tile.fg)}>
          <WorkspaceIcon engine={label.engine} icon={label.conn?.icon} className="size-4" />
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 items-center gap-1.5">
            <span className="truncate text-base font-semibold">{label.name}</span>
            {kind === 'docker' && (
              <span className="shrink-0 rounded bg-sky-500/15 px-1 text-2xs font-medium text-sky-400">
                {label.docker?.runtime || runtime || 'Docker'}
              </span>
            )}
            {label.protection !== 'open' && (
              <span title={`${protectionLevels[label.protection].label}: ${protectionLevels[label.protection].summary}`}>
                <ProtectionIcon level={label.protection} />
              </span>
            )}
          </div>
          <div className="flex min-w-0 items-center gap-1.5">
            {label.env !== 'local' && <EnvBadge env={label.env} className="h-[15px] px-1 text-[9.5px]" />}
            <span title={label.detailTitle || label.detail} className="truncate font-mono text-2xs text-fg-subtle">
              {label.detail}
            </span>
          </div>
        </div>
        <div className="flex shrink-0 items-center">
          {kind === 'docker' && !label.docker?.savedConnectionId && (
            <IconButton label="Save as Connection…" size="sm" onClick={() => void store().saveDockerConnection(id)}>
              <Save className="size-3.5" />
            </IconButton>
          )}
          {live && (
            <IconButton label="Disconnect" size="sm" onClick={() => void store().disconnect(sessionKey)}>
              <LogOut className="size-3.5" />
            </IconButton>
          )}
        </div>
      </div>
    </div>
  );
}

export function SessionPlaceholder({ sessionKey }: { sessionKey: string }) {
  const [kind, id] = splitWorkspaceKey(sessionKey);
  const connecting = useAppStore((s) => !!s.connecting[sessionKey]);
  const inst = useAppStore((s) => (kind === 'instance' ? s.instances.find((i) => i.id === id) : undefined));
  const busy = useAppStore((s) => (kind === 'instance' ? !!s.busyInstances[id] : false));
  const store = useAppStore.getState;
  if (connecting || busy) {
    return (
      <div className="flex flex-col items-center gap-2 px-4 py-10 text-sm text-fg-subtle">
        <LoadingSpinner className="size-4" />
        {inst && inst.status !== 'running' ? 'Starting server…' : 'Connecting…'}
      </div>
    );
  }
  const text =
    inst?.status === 'error'
      ? 'The server failed to start. Its logs are in Local Services.'
      : inst && inst.status !== 'running'
        ? 'This server is stopped.'
        : 'Not connected.';
  const stopped = !!inst && inst.status !== 'running';
  const connect = () => {
    if (kind === 'instance') void store().openInstance(id, false);
    else if (kind === 'docker') void store().connectDocker(id, false);
    else void store().connectSaved(id, false);
  };
  return (
    <div className="flex flex-col items-center gap-3 px-4 py-10 text-center text-sm text-fg-subtle">
      <div>{text}</div>
      <div className="flex items-center gap-2">
        <PushButton variant="primary" size="sm" onClick={connect}>
          {stopped ? 'Start & Connect' : 'Connect'}
        </PushButton>
        {kind === 'conn' && (
          <PushButton variant="ghost" size="sm" onClick={() => store().set({ modal: { type: 'connection', id } })}>
            Edit
          </PushButton>
        )}
      </div>
    </div>
  );
}

export function WorkspaceSidebar({ sessionKey }: { sessionKey: string }) {
  const live = useAppStore((s) => !!s.sessions[sessionKey]);
  const screens = useScreens();
  const [menu, setMenu] = useState<{ x: number; y: number; items: PopupMenuEntry[] } | null>(null);
  const openMenu = (e: MouseEvent, items: PopupMenuEntry[]) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };
  return (
    <div className="flex h-full min-h-0 flex-col bg-sidebar">
      <SessionHeader sessionKey={sessionKey} />
      <div className="min-h-0 flex-1 overflow-hidden">
        {live || screens.SchemaSidebar ? <Slot name="SchemaSidebar" sessionKey={sessionKey} openMenu={openMenu} /> : <SessionPlaceholder sessionKey={sessionKey} />}
      </div>
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
    </div>
  );
}
