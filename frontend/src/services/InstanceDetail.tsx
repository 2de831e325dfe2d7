import { AlertTriangle, Camera, Check, ClipboardCopy, Copy, Database, FolderOpen, Link, Play, RotateCw, Settings, Square, Terminal } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import * as EngineService from '@/api/gen/EngineService';
import type { InstanceView } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { errorMessage } from '@/lib/errors';
import { formatUptime } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { engineTile, StatusDot } from '@/ui/badges';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EngineLogo } from '@/ui/EngineLogo';
import { InstanceLogsPanel } from './InstanceLogsPanel';
import { InstanceSettingsPanel } from './InstanceSettingsPanel';
import { InstanceSnapshotsPanel } from './InstanceSnapshotsPanel';
import { instanceConnectionString, laravelEnvKeys, serviceEngineLabel, userNote } from './serviceModel';

const store = useAppStore.getState;

type PanelTab = 'logs' | 'snapshots' | 'settings';

export async function deleteService(inst: InstanceView) {
  const s = store();
  const ok = await s.confirm({
    title: `Delete “${inst.name}”?`,
    message: `This stops the server and permanently deletes its data directory and snapshots:\n${inst.dataDir}`,
    confirmLabel: 'Delete Service',
    tone: 'danger',
  });
  if (!ok) return;
  const key = `instance:${inst.id}`;
  s.dropSession(key);
  try {
    await EngineService.DeleteInstance(inst.id);
    const instances = store().instances.filter((i) => i.id !== inst.id);
    store().set({ instances, selectedInstanceId: instances[0]?.id ?? null });
    store().forgetWorkspace(key);
    store().toast('success', 'Service deleted');
  } catch (err) {
    store().toast('error', 'Delete failed', errorMessage(err));
    void store().refreshInstances();
  }
}

// Re-renders every second while on, so that an uptime moves.
function useTick(on: boolean) {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const id = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(id);
  }, [on]);
}

export function InstanceDetail({ inst }: { inst: InstanceView }) {
  const busy = useAppStore((s) => !!s.busyInstances[inst.id]);
  const opening = useAppStore((s) => !!s.connecting[`instance:${inst.id}`]);
  const [panel, setPanel] = useState<PanelTab>('logs');
  const running = inst.status === 'running';
  useTick(running);
  const tile = engineTile(inst.engine);
  const label = serviceEngineLabel(inst.engine);

  const copyString = async () => {
    const text = instanceConnectionString(inst);
    if (await copyText(text)) store().toast('success', 'Copied connection string', text);
    else store().toast('error', 'Copy failed', 'The clipboard is not available.');
  };
  const copyLaravel = async () => {
    try {
      await EngineService.CopyLaravelEnv(inst.id);
      store().toast('success', 'Copied Laravel .env block', laravelEnvKeys(inst.engine));
    } catch (err) {
      store().toast('error', 'Copy failed', errorMessage(err));
    }
  };
  const reveal = async () => {
    try {
      await EngineService.RevealInFinder(inst.id);
    } catch (err) {
      store().toast('error', 'Could not reveal the data folder', errorMessage(err));
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="instance-detail">
      <div className="shrink-0 space-y-4 px-6 pt-5 pb-3">
        <header className="flex items-start gap-3.5">
          <span className={cx('flex size-11 shrink-0 items-center justify-center rounded-xl', tile.tile)}>
            <EngineLogo engine={inst.engine} className={cx('size-6', tile.fg)} />
          </span>
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2.5">
              <h1 className="truncate text-lg font-semibold text-fg">{inst.name}</h1>
              <InstanceStatusPill status={inst.status} adopted={inst.adopted} />
            </div>
            <div className="mt-0.5 truncate text-sm text-fg-subtle">
              {label} {inst.version}
              {running && (
                <>
                  {' · '}up {formatUptime(inst.startedAt)}
                  {' · '}PID {inst.pid}
                </>
              )}
            </div>
          </div>
          <div className="flex shrink-0 items-center gap-2">
            {running ? (
              <>
                <PushButton variant="primary" icon={<Database className="size-3.5" />} loading={opening} onClick={() => void store().openInstance(inst.id)}>
                  Open
                </PushButton>
                <PushButton icon={<RotateCw className="size-3.5" />} disabled={busy} onClick={() => void store().restartInstance(inst.id)}>
                  Restart
                </PushButton>
                <PushButton
                  icon={<Square className="size-3.5" />}
                  loading={busy || inst.status === 'stopping'}
                  onClick={() => void store().stopInstance(inst.id)}
                >
                  Stop
                </PushButton>
              </>
            ) : (
              <>
                <PushButton
                  variant="primary"
                  icon={<Play className="size-3.5" />}
                  loading={busy || inst.status === 'starting' || inst.status === 'stopping'}
                  disabled={inst.binaryMissing}
                  onClick={() => void store().startInstance(inst.id)}
                >
                  Start
                </PushButton>
                <PushButton
                  icon={<Database className="size-3.5" />}
                  disabled={busy || inst.binaryMissing}
                  onClick={() => void store().openInstance(inst.id)}
                >
                  Start &amp; Open
                </PushButton>
              </>
            )}
          </div>
        </header>

        {inst.binaryMissing && (
          <InstanceNotice tone="amber">
            The {label} binaries at <span className="font-mono">{inst.binDir}</span> are missing. Pick another installation in Settings.
          </InstanceNotice>
        )}
        {inst.status === 'error' && inst.error && <InstanceNotice tone="rose">{inst.error}</InstanceNotice>}

        <div className="grid gap-2" style={{ gridTemplateColumns: '1fr 0.7fr 1.2fr 1.2fr' }}>
          <CopyableStat label="Host" value="127.0.0.1" />
          <CopyableStat label="Port" value={String(inst.port)} />
          <CopyableStat label="Database" value={inst.database || (inst.engine === 'redis' ? '0' : '')} />
          <CopyableStat label="User" value={inst.user} note={userNote(inst)} />
        </div>

        <div className="flex flex-wrap items-center gap-1.5">
          <PushButton size="xs" icon={<Link className="size-3" />} onClick={() => void copyString()}>
            Copy Connection String
          </PushButton>
          <PushButton size="xs" icon={<ClipboardCopy className="size-3" />} onClick={() => void copyLaravel()}>
            Copy Laravel .env
          </PushButton>
          <PushButton size="xs" variant="ghost" icon={<FolderOpen className="size-3" />} onClick={() => void reveal()}>
            Reveal Data
          </PushButton>
        </div>
      </div>

      <div role="tablist" aria-label="Service panels" className="flex shrink-0 items-end gap-4 border-b border-line-soft px-6">
        {(
          [
            ['logs', 'Logs', <Terminal key="i" className="size-3.5" />],
            ['snapshots', 'Snapshots', <Camera key="i" className="size-3.5" />],
            ['settings', 'Settings', <Settings key="i" className="size-3.5" />],
          ] as const
        ).map(([id, text, icon]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={panel === id}
            onClick={() => setPanel(id)}
            className={cx(
              '-mb-px inline-flex h-9 items-center gap-1.5 border-b-2 px-0.5 text-sm font-medium outline-none focus-visible:text-fg',
              panel === id ? 'border-accent text-fg' : 'border-transparent text-fg-subtle hover:text-fg',
            )}
          >
            {icon}
            {text}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1" role="tabpanel">
        {panel === 'logs' && <InstanceLogsPanel inst={inst} />}
        {panel === 'snapshots' && <InstanceSnapshotsPanel inst={inst} />}
        {panel === 'settings' && <InstanceSettingsPanel inst={inst} onDelete={() => void deleteService(inst)} />}
      </div>
    </div>
  );
}

export function InstanceStatusPill({ status, adopted }: { status: string; adopted: boolean }) {
  const tone =
    status === 'running'
      ? 'bg-emerald-500/12 text-emerald-400 light:text-emerald-700'
      : status === 'error'
        ? 'bg-rose-500/14 text-rose-400 light:text-rose-700'
        : status === 'stopped'
          ? 'bg-[var(--surface-chip)] text-fg-muted'
          : 'bg-amber-500/12 text-amber-400 light:text-amber-700';
  return (
    <span
      data-testid="status-pill"
      title={adopted ? 'Re-attached to a server left running by a previous session' : undefined}
      className={cx('inline-flex h-5 shrink-0 items-center gap-1.5 rounded-full px-2 text-xs font-medium', tone)}
    >
      <StatusDot status={status} className="size-1.5" />
      {status.charAt(0).toUpperCase() + status.slice(1)}
      {adopted && status === 'running' && <span className="text-fg-subtle">· reattached</span>}
    </span>
  );
}

export function InstanceNotice({ tone, children }: { tone: 'amber' | 'rose'; children: ReactNode }) {
  return (
    <div
      role="status"
      className={cx(
        'flex items-start gap-2 rounded-lg px-3 py-2 font-mono text-xs break-words whitespace-pre-wrap select-text ring-1 ring-inset',
        tone === 'amber'
          ? 'bg-amber-500/10 text-amber-300 ring-amber-400/25 light:text-amber-800'
          : 'bg-rose-500/10 text-rose-300 ring-rose-400/25 light:text-rose-800',
      )}
    >
      <AlertTriangle className="mt-px size-3.5 shrink-0" />
      <div className="min-w-0">{children}</div>
    </div>
  );
}

export function CopyableStat({ label, value, note }: { label: string; value: string; note?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const id = setTimeout(() => setCopied(false), 1400);
    return () => clearTimeout(id);
  }, [copied]);
  const copy = async () => {
    if (await copyText(value)) setCopied(true);
    else store().toast('error', 'Copy failed', 'The clipboard is not available.');
  };
  return (
    <button
      type="button"
      disabled={!value}
      title={`Copy ${label.toLowerCase()}: ${value}`}
      onClick={() => void copy()}
      className="group min-w-0 rounded-lg bg-raised/60 px-3 py-2 text-left ring-1 ring-line-soft ring-inset transition-colors outline-none hover:bg-raised focus-visible:ring-2 focus-visible:ring-accent/60 disabled:cursor-default"
    >
      <span className="flex items-center gap-1 text-2xs font-medium tracking-wide text-fg-subtle uppercase">
        <span className="truncate">
          {label}
          {note && <span className="tracking-normal normal-case"> · {note}</span>}
        </span>
        <span className="ml-auto">
          {copied ? (
            <Check aria-label="Copied" className="size-3 text-emerald-400" />
          ) : (
            <Copy aria-hidden className="size-3 opacity-0 group-hover:opacity-100" />
          )}
        </span>
      </span>
      <span className="mt-0.5 block truncate font-mono text-sm text-fg">{value || '—'}</span>
    </button>
  );
}
