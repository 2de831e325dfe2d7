import { Download, FolderOpen, Play, Plug, Plus, Server, Square } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useEffect } from 'react';
import type { InstanceView } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { engineTile, StatusDot } from '@/ui/badges';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { EngineLogo } from '@/ui/EngineLogo';
import { InstanceDetail } from './InstanceDetail';
import { loadedLogIds } from './InstanceLogsPanel';
import { serviceEngineLabel } from './serviceModel';

const store = useAppStore.getState;

export function ServicesPage() {
  const booted = useAppStore((s) => s.booted);
  const instances = useAppStore((s) => s.instances);
  const selectedId = useAppStore((s) => s.selectedInstanceId);
  const savedCount = useAppStore((s) => s.connections.length);
  const selected = instances.find((i) => i.id === selectedId) ?? instances[0];
  // Buffers fetched while this page lived are fetched again when it comes back.
  useEffect(() => () => loadedLogIds.clear(), []);

  if (booted && instances.length === 0) return <Welcome savedCount={savedCount} />;

  const running = instances.filter((i) => i.status === 'running').length;
  return (
    <div className="flex h-full min-h-0">
      <aside className="flex w-[252px] shrink-0 flex-col border-r border-line-soft bg-sidebar">
        <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft pr-2 pl-3">
          <span className="flex-1 truncate text-xs font-medium text-fg-muted" data-testid="services-count">
            {running} of {instances.length} running
          </span>
          <IconButton label={`New Service (${keyLabel('⇧⌘L')})`} size="sm" onClick={() => store().set({ modal: { type: 'new-service' } })}>
            <Plus className="size-3.5" />
          </IconButton>
        </div>
        <ul role="listbox" aria-label="Local services" className="min-h-0 flex-1 space-y-0.5 overflow-y-auto p-1.5">
          {instances.map((inst) => (
            <InstanceRow key={inst.id} inst={inst} active={inst.id === selected?.id} />
          ))}
        </ul>
      </aside>
      <section className="min-w-0 flex-1">
        {selected ? (
          <InstanceDetail key={selected.id} inst={selected} />
        ) : (
          <div className="flex h-full items-center justify-center">
            <LoadingSpinner className="size-5" />
          </div>
        )}
      </section>
    </div>
  );
}

function Welcome({ savedCount }: { savedCount: number }) {
  const open = (type: 'connection' | 'new-service' | 'import-app') => store().set({ modal: { type } });
  return (
    <EmptyState icon={<Server className="size-5" />} title="Welcome to Brume">
      Open a database file, connect to a server, or create your first local service.
      <div className="mt-4 flex flex-wrap items-center justify-center gap-2">
        <PushButton variant="primary" icon={<Plug className="size-3.5" />} kbd="⇧⌘N" onClick={() => open('connection')}>
          New Connection
        </PushButton>
        <PushButton icon={<Plus className="size-3.5" />} kbd="⇧⌘L" onClick={() => open('new-service')}>
          New Local Service
        </PushButton>
        <PushButton variant="ghost" icon={<Download className="size-3.5" />} kbd="⇧⌘I" onClick={() => open('import-app')}>
          Import from App…
        </PushButton>
        {savedCount > 0 && (
          <PushButton variant="ghost" icon={<FolderOpen className="size-3.5" />} kbd="⌘2" onClick={() => store().openConnections()}>
            Saved Connections ({savedCount})
          </PushButton>
        )}
      </div>
    </EmptyState>
  );
}

function InstanceRow({ inst, active }: { inst: InstanceView; active: boolean }) {
  const busy = useAppStore((s) => !!s.busyInstances[inst.id]);
  const running = inst.status === 'running';
  const transitional = inst.status === 'starting' || inst.status === 'stopping';
  const select = () => store().set({ selectedInstanceId: inst.id });
  return (
    <li
      role="option"
      aria-selected={active}
      aria-label={inst.name}
      tabIndex={0}
      onClick={select}
      onDoubleClick={() => void store().openInstance(inst.id)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) void store().openInstance(inst.id);
      }}
      className={cx(
        'group flex h-[52px] cursor-default items-center gap-2.5 rounded-lg px-2 outline-none focus-visible:ring-2 focus-visible:ring-accent/60',
        active ? 'bg-accent/15' : 'hover:bg-hover',
      )}
    >
      <span title={inst.status} className={cx('relative flex size-8 shrink-0 items-center justify-center rounded-lg', engineTile(inst.engine).tile)}>
        <EngineLogo engine={inst.engine} className={cx('size-4', engineTile(inst.engine).fg)} />
        <StatusDot status={inst.status} className="absolute -right-0.5 -bottom-0.5 ring-2 ring-sidebar" />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium text-fg">{inst.name}</span>
        <span className="block truncate text-xs text-fg-subtle">
          {serviceEngineLabel(inst.engine)} {inst.version}
          <span className="font-mono">:{inst.port}</span>
        </span>
      </span>
      <span className={cx('shrink-0', !(active || busy) && 'opacity-0 group-focus-within:opacity-100 group-hover:opacity-100')}>
        {busy ? (
          <span className="flex size-6 items-center justify-center">
            <LoadingSpinner />
          </span>
        ) : (
          <IconButton
            size="sm"
            label={running ? 'Stop' : 'Start'}
            disabled={transitional}
            onClick={(e) => {
              e.stopPropagation();
              void (running ? store().stopInstance(inst.id) : store().startInstance(inst.id));
            }}
            onDoubleClick={(e) => e.stopPropagation()}
          >
            {running ? <Square className="size-3" /> : <Play className="size-3" />}
          </IconButton>
        )}
      </span>
    </li>
  );
}
