import { Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import * as EngineService from '@/api/gen/EngineService';
import type { InstanceView } from '@/api/gen/types';
import { errorMessage, isAuthCancelled, needsConfirmation } from '@/lib/errors';
import { servicesTab } from '@/lib/constants';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { Dropdown, FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ProtectionPicker, type ProtectionChoice } from '@/writes/ProtectionPicker';
import { TypedNameConfirmation, typedNameMatches } from '@/writes/TypedNameConfirmation';

const store = useAppStore.getState;

interface Form {
  name: string;
  port: string;
  autostart: boolean;
  binDir: string;
  protection: ProtectionChoice;
}

const formOf = (i: InstanceView): Form => ({
  name: i.name,
  port: String(i.port),
  autostart: i.autostart,
  binDir: i.binDir,
  protection: (i.protection || '') as ProtectionChoice,
});

export function InstanceSettingsPanel({ inst, onDelete }: { inst: InstanceView; onDelete: () => void }) {
  const installations = useAppStore((s) => s.engines.find((e) => e.kind === inst.engine)?.installations);
  const [form, setForm] = useState<Form>(() => formOf(inst));
  const [saving, setSaving] = useState(false);
  // Asked for when lowering a locked service where nothing can authenticate: its stored name.
  const [typing, setTyping] = useState(false);
  const [typedName, setTypedName] = useState('');
  const edit = (fields: Partial<Form>) => setForm((f) => ({ ...f, ...fields }));
  const running = inst.status === 'running';

  const changed =
    form.name !== inst.name ||
    Number(form.port) !== inst.port ||
    form.autostart !== inst.autostart ||
    form.binDir !== inst.binDir ||
    form.protection !== (inst.protection || '');
  const canSave = changed && form.name.trim() !== '' && form.port !== '' && !saving && (!typing || typedNameMatches(inst.name, typedName));

  const major = inst.version.split('.')[0];
  const builds = (installations ?? []).filter((b) => b.major === major || b.binDir === inst.binDir);
  const ownListed = builds.some((b) => b.binDir === inst.binDir);

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    try {
      const view = await EngineService.UpdateInstance(inst.id, {
        name: form.name.trim(),
        port: Number(form.port),
        autostart: form.autostart,
        binDir: form.binDir,
        protection: form.protection,
      }, typing ? typedName : null);
      setTyping(false);
      setTypedName('');
      store().upsertInstance(view);
      const needsRestart = running && (Number(form.port) !== inst.port || form.binDir !== inst.binDir);
      store().toast('success', 'Settings saved', needsRestart ? 'Restart the service to apply the new port or binary.' : undefined);
    } catch (err) {
      if (needsConfirmation(err)) setTyping(true);
      else if (isAuthCancelled(err)) store().toast('info', 'Nothing was saved', 'Lowering protection needs your account password.');
      else store().toast('error', 'Could not save', errorMessage(err));
    } finally {
      setSaving(false);
    }
  };

  // ⌘S saves while this panel is shown.
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    store().registerCommands(servicesTab.id, { commit: () => void saveRef.current() });
    return () => store().unregisterCommands(servicesTab.id);
  }, []);

  return (
    <div className="h-full overflow-y-auto px-6 py-4">
      <form
        className="grid max-w-[36rem] grid-cols-2 gap-x-4 gap-y-3.5"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <FormField label="Name" className="col-span-2">
          <TextInput value={form.name} onChange={(e) => edit({ name: e.target.value })} />
        </FormField>
        <FormField label="Port" hint={running ? 'Takes effect after a restart.' : 'Must be free; conflicts are checked on save.'}>
          <TextInput mono inputMode="numeric" value={form.port} onChange={(e) => edit({ port: e.target.value.replace(/\D/g, '') })} />
        </FormField>
        <FormField label="Binary" hint="Only installations of the same major version can open this data directory.">
          <Dropdown value={form.binDir} onChange={(e) => edit({ binDir: e.target.value })}>
            {!ownListed && <option value={inst.binDir}>{inst.version} · current</option>}
            {builds.map((b) => (
              <option key={b.binDir} value={b.binDir}>
                {b.version} · {b.source}
              </option>
            ))}
          </Dropdown>
        </FormField>
        <ProtectionPicker className="col-span-2" value={form.protection} env="local" onChange={(protection) => edit({ protection })} />
        {typing && (
          <div className="col-span-2">
            <TypedNameConfirmation subject="service" connName={inst.name} value={typedName} onChange={setTypedName} onSubmit={() => void save()} />
          </div>
        )}
        <div className="col-span-2">
          <ToggleSwitch checked={form.autostart} onChange={(autostart) => edit({ autostart })} label="Start automatically when Brume launches" />
        </div>
        <div className="col-span-2 rounded-md bg-[var(--surface-well)] px-2.5 py-1.5 font-mono text-xs break-all text-fg-subtle select-text ring-1 ring-line-soft ring-inset">
          {inst.dataDir}
        </div>
        <div className="col-span-2 flex items-center gap-2 pt-1">
          <PushButton type="submit" variant="primary" kbd="⌘S" disabled={!canSave} loading={saving}>
            Save Changes
          </PushButton>
          {changed && (
            <PushButton
              variant="ghost"
              disabled={saving}
              onClick={() => {
                setForm(formOf(inst));
                setTyping(false);
                setTypedName('');
              }}
            >
              Reset
            </PushButton>
          )}
          <PushButton
            variant="ghost"
            className="ml-auto text-rose-400 hover:text-rose-300 light:text-rose-600"
            icon={<Trash2 className="size-3.5" />}
            disabled={saving}
            onClick={onDelete}
          >
            Delete Service…
          </PushButton>
        </div>
      </form>
    </div>
  );
}
