import { Camera, RotateCcw, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import * as EngineService from '@/api/gen/EngineService';
import type { InstanceView, Snapshot } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { formatAgo, formatBytes } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown, FormField, TextInput } from '@/ui/inputs';
import { snapshotDefaultName } from './serviceModel';

const store = useAppStore.getState;

export function InstanceSnapshotsPanel({ inst }: { inst: InstanceView }) {
  const wholeServer = useAppStore((s) => !!s.engines.find((e) => e.kind === inst.engine)?.wholeServerSnapshots);
  const running = inst.status === 'running';
  const [snapshots, setSnapshots] = useState<Snapshot[] | null>(null);
  const [databases, setDatabases] = useState<string[]>([]);
  const [name, setName] = useState('');
  const [database, setDatabase] = useState(inst.database);
  const [taking, setTaking] = useState(false);
  const [restoring, setRestoring] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setSnapshots((await EngineService.ListSnapshots(inst.id)) ?? []);
    } catch (err) {
      setSnapshots((cur) => cur ?? []);
      store().toast('error', 'Could not load snapshots', errorMessage(err));
    }
  }, [inst.id]);

  useEffect(() => {
    void load();
    if (!running || wholeServer) return;
    let live = true;
    EngineService.ListInstanceDatabases(inst.id)
      .then((list) => live && setDatabases(list ?? []))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [inst.id, running, wholeServer, load]);

  const take = async () => {
    if (!running || taking) return;
    const label = name.trim() || snapshotDefaultName(wholeServer ? inst.name : database);
    setTaking(true);
    try {
      await EngineService.CreateSnapshot(inst.id, label, wholeServer ? '' : database);
      setName('');
      store().toast('success', 'Snapshot created', label);
      await load();
    } catch (err) {
      store().toast('error', 'Snapshot failed', errorMessage(err));
    } finally {
      setTaking(false);
    }
  };

  const restore = async (snap: Snapshot) => {
    const ok = await store().confirm({
      title: `Restore “${snap.name}”?`,
      message: wholeServer
        ? 'The server will stop briefly to replace all databases from this whole-server snapshot, then restart. Open connections will be closed.'
        : `The database “${snap.database}” will be dropped and recreated from this snapshot. Open connections to it are closed.`,
      confirmLabel: 'Restore Snapshot',
      tone: 'danger',
    });
    if (!ok) return;
    setRestoring(snap.id);
    // The restore closes the instance's session on the back end: an open one is reconnected
    // afterwards, or, when the restore failed, closed here too so its screens offer Reconnect.
    const sessionKey = `instance:${inst.id}`;
    const hadSession = !!store().sessions[sessionKey];
    try {
      await EngineService.RestoreSnapshot(snap.id);
      const target = `${wholeServer ? inst.name : snap.database} ← ${snap.name}`;
      if (hadSession) {
        store().dropSession(sessionKey);
        await store().openInstance(inst.id, false);
      }
      const reconnected = hadSession && !!store().sessions[sessionKey];
      store().toast('success', 'Snapshot restored', reconnected ? `${target} · open session reconnected` : target);
    } catch (err) {
      if (hadSession) store().dropSession(sessionKey);
      store().toast('error', 'Restore failed', hadSession ? `${errorMessage(err)} · the open session was closed` : errorMessage(err));
    } finally {
      setRestoring(null);
    }
  };

  const remove = async (snap: Snapshot) => {
    const ok = await store().confirm({ title: `Delete snapshot “${snap.name}”?`, message: '', confirmLabel: 'Delete', tone: 'danger' });
    if (!ok) return;
    try {
      await EngineService.DeleteSnapshot(snap.id);
    } catch (err) {
      store().toast('error', 'Delete failed', errorMessage(err));
    }
    await load();
  };

  const choices = [...new Set([inst.database, ...databases].filter((d) => d !== ''))];

  return (
    <div className="flex h-full min-h-0 flex-col">
      <form
        className="flex shrink-0 items-end gap-2 border-b border-line-soft px-6 py-3"
        onSubmit={(e) => {
          e.preventDefault();
          void take();
        }}
      >
        <FormField label="Snapshot name" className="min-w-0 flex-1">
          <TextInput value={name} onChange={(e) => setName(e.target.value)} placeholder="before-migration" />
        </FormField>
        {wholeServer ? (
          <FormField label="Scope" className="w-48">
            <TextInput value="Whole server" readOnly disabled />
          </FormField>
        ) : (
          <FormField label="Database" className="w-48">
            <Dropdown value={database} onChange={(e) => setDatabase(e.target.value)}>
              {choices.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </Dropdown>
          </FormField>
        )}
        <span title={running ? undefined : 'Start the service to take a snapshot'}>
          <PushButton type="submit" variant="primary" icon={<Camera className="size-3.5" />} loading={taking} disabled={!running}>
            Take Snapshot
          </PushButton>
        </span>
      </form>
      <div className="min-h-0 flex-1 overflow-y-auto px-4 py-2">
        {snapshots === null ? (
          <div className="flex h-24 items-center justify-center">
            <LoadingSpinner className="size-5" />
          </div>
        ) : snapshots.length === 0 ? (
          <div className="flex h-32 items-center justify-center text-sm text-fg-subtle">
            No snapshots yet. Take one before a risky migration — restore is one click.
          </div>
        ) : (
          <ul aria-label="Snapshots" className="space-y-0.5">
            {snapshots.map((snap) => (
              <li key={snap.id} aria-label={snap.name} className="flex h-11 items-center gap-3 rounded-lg px-2 hover:bg-hover">
                <span className="flex size-7 shrink-0 items-center justify-center rounded-md bg-raised text-fg-subtle ring-1 ring-line-soft ring-inset">
                  <Camera className="size-3.5" />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm font-medium text-fg">{snap.name}</span>
                  <span className="block truncate text-xs text-fg-subtle">
                    <span className="font-mono">{snap.database}</span>
                    {' · '}
                    {formatAgo(snap.createdAt)}
                  </span>
                </span>
                <span className={cx('shrink-0 text-xs tabular-nums', snap.size < 0 ? 'text-rose-400' : 'text-fg-subtle')}>{formatBytes(snap.size)}</span>
                <PushButton
                  size="xs"
                  icon={<RotateCcw className="size-3" />}
                  loading={restoring === snap.id}
                  disabled={!running || snap.size < 0 || restoring !== null}
                  onClick={() => void restore(snap)}
                >
                  Restore
                </PushButton>
                <IconButton size="sm" label="Delete snapshot" onClick={() => void remove(snap)}>
                  <Trash2 className="size-3.5" />
                </IconButton>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
