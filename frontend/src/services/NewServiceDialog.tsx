import { CloudDownload, Play } from 'lucide-react';
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import * as EngineService from '@/api/gen/EngineService';
import { errorMessage } from '@/lib/errors';
import { formatBytes } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown, FormField, SegmentedControl, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { databaseFromName, defaultServiceName, serviceEngineLabel } from './serviceModel';

const store = useAppStore.getState;

type Phase = '' | 'download' | 'create';

export function NewServiceDialog({ onClose }: { onClose: () => void }) {
  const engines = useAppStore((s) => s.engines);
  const instances = useAppStore((s) => s.instances);
  const downloads = useAppStore((s) => s.downloads);
  const [engine, setEngine] = useState(() => engines[0]?.kind ?? 'postgres');
  const [selection, setSelection] = useState('');
  const [typedName, setTypedName] = useState('');
  const [nameEdited, setNameEdited] = useState(false);
  const [database, setDatabase] = useState('app');
  const [databaseEdited, setDatabaseEdited] = useState(false);
  const [port, setPort] = useState('');
  const [autostart, setAutostart] = useState(false);
  const [phase, setPhase] = useState<Phase>('');
  const nameRef = useRef<HTMLInputElement>(null);

  const info = engines.find((e) => e.kind === engine);
  const installs = info?.installations ?? [];
  const listed = (info?.downloads ?? []).filter((d) => !installs.some((i) => i.version === d.version));
  // Builds that cannot be verified are shown, with the reason, but cannot be chosen.
  const offers = listed.filter((d) => !d.unavailable);
  const unverifiable = listed.filter((d) => d.unavailable);
  const version = selection.startsWith('i:')
    ? installs.find((i) => i.binDir === selection.slice(2))?.version
    : selection.startsWith('d:')
      ? selection.slice(2)
      : undefined;
  const defaultName = defaultServiceName(
    engine,
    version ?? '',
    instances.map((i) => i.name),
  );
  const name = nameEdited ? typedName : defaultName;
  const progress = version ? downloads[`${engine}@${version}`] : undefined;
  const label = info?.label ?? serviceEngineLabel(engine);

  useEffect(() => {
    requestAnimationFrame(() => nameRef.current?.focus());
  }, []);

  // Read as they are when the defaults are chosen: a new download offer or an edit of the
  // database does not choose again.
  const chooseBuildAndDatabase = useEffectEvent(() => {
    const first = installs[0];
    setSelection(first ? `i:${first.binDir}` : offers[0] ? `d:${offers[0].version}` : '');
    if (!databaseEdited) setDatabase(engine === 'redis' ? '0' : 'app');
  });
  const enginePort = useEffectEvent(() => (info ? String(info.defaultPort) : ''));

  // Choose the build, the database and the port again when the engine or its builds change.
  const installCount = installs.length;
  useEffect(() => {
    chooseBuildAndDatabase();
    const call = EngineService.SuggestPort(engine);
    let live = true;
    call.then((p) => live && setPort(String(p))).catch(() => live && setPort(enginePort()));
    return () => {
      live = false;
      call.cancel?.();
    };
  }, [engine, installCount]);

  const typeName = (text: string) => {
    setTypedName(text);
    setNameEdited(true);
    if (!databaseEdited && engine !== 'redis') setDatabase(databaseFromName(text));
  };

  const refusal = info?.refusal ?? '';
  const nameTaken = instances.some((i) => i.name === name.trim());
  const canSubmit = selection !== '' && phase === '' && name.trim() !== '' && !nameTaken && !refusal && database.trim() !== '';

  const submit = async () => {
    if (!canSubmit) return;
    let current: Phase = '';
    try {
      let binDir = selection.slice(2);
      if (selection.startsWith('d:')) {
        current = 'download';
        setPhase(current);
        binDir = (await EngineService.DownloadEngine(engine, selection.slice(2))).binDir;
        void store().refreshEngines();
      }
      current = 'create';
      setPhase(current);
      const view = await EngineService.CreateInstance({
        name: name.trim(),
        engine,
        binDir,
        port: port ? Number(port) : 0,
        database: database.trim(),
        autostart,
        startNow: true,
      });
      store().upsertInstance(view);
      store().set({ selectedInstanceId: view.id });
      onClose();
      store().toast('success', `${view.name} is running`, `localhost:${view.port} · ${view.database}`);
      if (view.status === 'running') void store().openInstance(view.id);
    } catch (err) {
      store().toast('error', current === 'download' ? 'Download failed' : 'Could not create service', errorMessage(err));
      // A create that failed to start removed its service again: the list follows.
      if (current !== 'download') void store().refreshInstances();
    } finally {
      setPhase('');
    }
  };

  const hint = refusal ? (
    <span className="text-rose-400 light:text-rose-600">{refusal}.</span>
  ) : installs.length === 0 && offers.length === 0
      ? info?.installHint
        ? (
            <>
              No {label} installation found. Run <code className="font-mono">`{info.installHint}`</code>, then reopen this dialog.
            </>
          )
        : unverifiable.length > 0
          ? `No ${label} installation found, and Brume can't download one here: ${unverifiable[0].unavailable}. Install ${label} with your package manager, then reopen this dialog.`
          : `No ${label} installation found. Install it with your package manager, then reopen this dialog.`
      : selection.startsWith('d:')
        ? 'Brume downloads this build into its own bin folder. Nothing else on your system changes.'
        : undefined;

  const isDownload = selection.startsWith('d:');
  const share = progress && progress.total > 0 ? Math.min(100, (progress.received / progress.total) * 100) : null;

  return (
    <ModalFrame
      open
      onClose={onClose}
      // Wide enough for the subtitle on one line.
      width={540}
      title="New Local Service"
      subtitle="An isolated server with its own data directory and port, managed by Brume."
      footer={
        <>
          {phase === 'download' && progress && (
            <span className="mr-auto flex items-center gap-2 text-xs text-fg-subtle tabular-nums" data-testid="download-progress">
              <span className="relative h-1.5 w-32 overflow-hidden rounded-full bg-active">
                <span
                  className={cx('absolute inset-y-0 left-0 rounded-full bg-accent', share === null && 'w-1/3 animate-pulse')}
                  style={share === null ? undefined : { width: `${share}%` }}
                />
              </span>
              {progress.phase === 'extracting'
                ? 'Extracting…'
                : `${formatBytes(progress.received)}${progress.total > 0 ? ` / ${formatBytes(progress.total)}` : ''}`}
            </span>
          )}
          <PushButton disabled={phase !== ''} onClick={onClose}>
            Cancel
          </PushButton>
          <PushButton
            variant="primary"
            icon={isDownload ? <CloudDownload className="size-3.5" /> : <Play className="size-3.5" />}
            loading={phase !== ''}
            disabled={!canSubmit}
            onClick={() => void submit()}
          >
            {isDownload ? 'Download, Create & Start' : 'Create & Start'}
          </PushButton>
        </>
      }
    >
      <form
        className="flex flex-col gap-3.5"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <SegmentedControl
          fill
          label="Engine"
          value={engine}
          options={engines.map((e) => ({ value: e.kind, label: e.label }))}
          onChange={(kind) => {
            if (phase) return;
            setEngine(kind);
          }}
        />
        <FormField label="Version" hint={hint}>
          <Dropdown value={selection} disabled={phase !== ''} onChange={(e) => setSelection(e.target.value)}>
            {installs.length > 0 && (
              <optgroup label="Installed">
                {installs.map((i) => (
                  <option key={i.binDir} value={`i:${i.binDir}`}>
                    {i.version} — {i.source}
                  </option>
                ))}
              </optgroup>
            )}
            {listed.length > 0 && (
              <optgroup label="Download">
                {listed.map((d) => (
                  <option key={d.version} value={`d:${d.version}`} disabled={!!d.unavailable}>
                    {d.unavailable ? `${d.label} — unavailable: ${d.unavailable}` : `${d.label} (${d.sizeMb} MB)`}
                  </option>
                ))}
              </optgroup>
            )}
          </Dropdown>
        </FormField>
        <div className="flex gap-3">
          <FormField
            label="Name"
            className="min-w-0 flex-1"
            hint={nameTaken && <span className="text-rose-400 light:text-rose-600">A service with this name already exists.</span>}
          >
            <TextInput ref={nameRef} value={name} onChange={(e) => typeName(e.target.value)} />
          </FormField>
          <FormField label="Port" className="w-[110px] shrink-0">
            <TextInput mono inputMode="numeric" value={port} onChange={(e) => setPort(e.target.value.replace(/\D/g, ''))} />
          </FormField>
        </div>
        <FormField
          label={engine === 'redis' ? 'Database index' : 'Database'}
          hint={
            engine === 'mongodb'
              ? 'Default database opened on connect. Runs as a local replica set (rs0) with no auth.'
              : engine === 'redis'
                ? 'Default logical database index (0–15). Bound to 127.0.0.1 with no auth.'
                : 'Created on first start. Connect with the default superuser, no password.'
          }
        >
          <TextInput
            mono
            value={database}
            onChange={(e) => {
              setDatabase(e.target.value);
              setDatabaseEdited(true);
            }}
          />
        </FormField>
        <ToggleSwitch checked={autostart} onChange={setAutostart} label="Start automatically when Brume launches" />
        <button type="submit" hidden />
      </form>
    </ModalFrame>
  );
}
