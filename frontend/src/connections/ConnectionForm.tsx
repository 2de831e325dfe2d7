import { Trash2 } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { Connection, SSHAgentInfo } from '@/api/gen/types';
import { engineLabels } from '@/lib/constants';
import { isFileEngine } from '@/lib/engines';
import { errorMessage, isAuthCancelled, needsConfirmation } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { engineTile, envTags } from '@/ui/badges';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EngineLogo } from '@/ui/EngineLogo';
import { FormField, SegmentedControl, TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { AppearanceSection } from './AppearanceSection';
import { overDefaults, type ConnectionDraft } from './connectionUrl';
import { formEngines, isFormValid, withEngine, withQuickFill } from './formModel';
import { PathField, pickPath } from './PathField';
import { ProtectionPicker, type ProtectionChoice } from '@/writes/ProtectionPicker';
import { TypedNameConfirmation, typedNameMatches } from '@/writes/TypedNameConfirmation';
import { ServerFields } from './ServerFields';
import { SshSection } from './SshSection';
import { TestStatus, useConnectionTest } from './useConnectionTest';

const store = () => useAppStore.getState();

export function ConnectionForm({ connectionId, initialDraft, onClose }: { connectionId?: string; initialDraft?: ConnectionDraft; onClose: () => void }) {
  const editing = !!connectionId;
  const [conn, setConn] = useState<Connection | null>(editing ? null : overDefaults(initialDraft ?? {}));
  const [saving, setSaving] = useState(false);
  const [quickFill, setQuickFill] = useState('');
  const [filledFromUrl, setFilledFromUrl] = useState(!!initialDraft && !editing && Object.keys(initialDraft).some((k) => k !== 'groupName'));
  const [agents, setAgents] = useState<SSHAgentInfo[]>([]);
  const [customSocket, setCustomSocket] = useState(false);
  // The stored name, asked for when lowering a locked connection where nothing can authenticate.
  const [storedName, setStoredName] = useState('');
  const [typing, setTyping] = useState(false);
  const [typedName, setTypedName] = useState('');
  const test = useConnectionTest();
  const nameRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!connectionId) return;
    let live = true;
    ConnectionService.GetConnection(connectionId).then(
      (c) => {
        if (!live) return;
        setConn(overDefaults(c));
        setStoredName(c.name);
      },
      (err) => {
        if (!live) return;
        store().toast('error', 'Could not load connection', errorMessage(err));
        onClose();
      },
    );
    return () => {
      live = false;
    };
  }, [connectionId]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    let live = true;
    ConnectionService.DetectSSHAgents().then(
      (list) => live && setAgents(list ?? []),
      () => live && setAgents([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const loaded = conn !== null;
  useEffect(() => {
    if (!loaded) return;
    const id = requestAnimationFrame(() => nameRef.current?.focus());
    return () => cancelAnimationFrame(id);
  }, [loaded]);

  if (!conn) {
    return (
      <ModalFrame open onClose={onClose} title="Edit Connection" width={640}>
        <div className="flex justify-center py-10">
          <LoadingSpinner className="size-5" />
        </div>
      </ModalFrame>
    );
  }

  const set = (next: Connection) => {
    setConn(next);
    test.reset();
  };
  const valid = isFormValid(conn) && (!typing || typedNameMatches(storedName, typedName));
  const file = isFileEngine(conn.kind);
  const env = conn.env || 'local';

  const save = async (connect: boolean) => {
    if (!valid || saving) return;
    setSaving(true);
    try {
      const saved = await ConnectionService.SaveConnection({ ...conn, name: conn.name.trim() }, typing ? typedName : null);
      const s = store();
      s.dropSession(`conn:${saved.id}`);
      await Promise.all([s.refreshConnections(), s.refreshFolders()]);
      onClose();
      if (connect) void s.connectSaved(saved.id);
      else s.toast('success', 'Connection saved', saved.name);
    } catch (err) {
      if (needsConfirmation(err)) setTyping(true);
      else if (isAuthCancelled(err)) store().toast('info', 'Nothing was saved', 'Lowering protection needs your account password.');
      else store().toast('error', 'Could not save connection', errorMessage(err));
      setSaving(false);
    }
  };

  const remove = async () => {
    const ok = await store().confirm({
      title: `Delete “${conn.name}”?`,
      message: 'The saved connection, its stored credentials and its change history are removed.',
      confirmLabel: 'Delete',
      tone: 'danger',
    });
    if (!ok) return;
    try {
      await ConnectionService.DeleteConnection(conn.id);
      const s = store();
      s.dropSession(`conn:${conn.id}`);
      s.forgetWorkspace(`conn:${conn.id}`);
      await s.refreshConnections();
      onClose();
    } catch (err) {
      store().toast('error', 'Delete failed', errorMessage(err));
    }
  };

  // The URL is read when it is complete: pasted, or typed and then Enter or leaving the box.
  // Read key by key, "redis://1" would already fill the form.
  const readQuickFill = (text: string): boolean => {
    const next = withQuickFill(conn, text);
    if (!next) return false;
    setQuickFill('');
    setFilledFromUrl(true);
    set(next);
    return true;
  };

  const pickFile = (create: boolean) => {
    const duck = conn.kind === 'duckdb';
    const picker = create ? (duck ? ConnectionService.NewDuckDBFile : ConnectionService.NewSQLiteFile) : duck ? ConnectionService.PickDuckDBFile : ConnectionService.PickSQLiteFile;
    void pickPath(
      picker,
      (path) => {
        setConn((c) => c && { ...c, filePath: path, name: c.name.trim() ? c.name : (path.split('/').filter(Boolean).pop() ?? '') });
        test.reset();
      },
      true,
    );
  };

  // Enter in a field saves and connects, as the primary button does.
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (e.key !== 'Enter' || e.shiftKey || target.tagName !== 'INPUT' || (target as HTMLInputElement).type === 'checkbox') return;
    e.preventDefault();
    if (valid) void save(true);
  };

  const quickFillPlaceholder =
    conn.kind === 'mongodb' ? 'Paste mongodb:// or mongodb+srv://…' : conn.kind === 'redis' ? 'Paste redis:// or rediss://…' : 'Quick fill from URL · Paste a connection string…';

  return (
    <ModalFrame
      open
      onClose={() => !saving && onClose()}
      width={640}
      title={editing ? 'Edit Connection' : 'New Connection'}
      accent={env === 'production' ? 'danger' : undefined}
      footer={
        <>
          {editing && (
            <PushButton variant="ghost" icon={<Trash2 className="size-3.5" />} onClick={() => void remove()}>
              Delete
            </PushButton>
          )}
          {!editing && test.state.status === 'idle' && (
            <PushButton variant="ghost" onClick={() => store().set({ modal: { type: 'import-app' } })}>
              Import from App…
            </PushButton>
          )}
          <div className="mr-auto flex min-w-0 items-center pl-1">
            <TestStatus state={test.state} onCancel={test.reset} />
          </div>
          <PushButton disabled={!valid || test.testing || saving} onClick={() => void test.run(conn, true)}>
            Test
          </PushButton>
          <PushButton disabled={!valid} loading={saving} onClick={() => void save(false)}>
            Save
          </PushButton>
          <PushButton variant="primary" disabled={!valid || saving} onClick={() => void save(true)}>
            Save &amp; Connect
          </PushButton>
        </>
      }
    >
      <div className="flex flex-col gap-4" onKeyDown={onKeyDown}>
        {typing && <TypedNameConfirmation connName={storedName} value={typedName} onChange={setTypedName} onSubmit={() => void save(false)} />}
        <FormField label="Database engine">
          <div className="grid grid-cols-7 gap-1.5" role="group" aria-label="Database engine">
            {formEngines.map((kind) => {
              const on = conn.kind === kind;
              return (
                <button
                  key={kind}
                  type="button"
                  aria-pressed={on}
                  onClick={() => set(withEngine(conn, kind))}
                  className={cx(
                    'flex flex-col items-center gap-1 rounded-lg px-1 py-2 text-2xs font-medium ring-1 ring-inset transition-colors',
                    on ? 'bg-accent/15 text-fg ring-accent' : 'text-fg-muted ring-line-soft hover:bg-hover hover:text-fg',
                  )}
                >
                  <EngineLogo engine={kind} className={cx('size-5', engineTile(kind).fg)} />
                  {engineLabels[kind]}
                </button>
              );
            })}
          </div>
        </FormField>

        <div className="grid grid-cols-[1fr_auto] items-end gap-3">
          <FormField label="Name">
            <TextInput ref={nameRef} value={conn.name} placeholder="Acme production" onChange={(e) => set({ ...conn, name: e.target.value })} />
          </FormField>
          <FormField label="Environment">
            <SegmentedControl
              value={env}
              onChange={(v) => set({ ...conn, env: v })}
              options={(['local', 'staging', 'production'] as const).map((k) => ({
                value: k,
                label: (
                  <span className="inline-flex items-center gap-1.5">
                    <span className={cx('size-1.5 rounded-full', envTags[k].dot)} />
                    {envTags[k].label}
                  </span>
                ),
              }))}
            />
          </FormField>
        </div>

        {!file && (
          <div className="flex flex-col gap-1">
            <TextInput
              mono
              aria-label="Quick Fill from URL"
              value={quickFill}
              placeholder={quickFillPlaceholder}
              onChange={(e) => setQuickFill(e.target.value)}
              onPaste={(e) => {
                const el = e.currentTarget;
                const pasted = e.clipboardData.getData('text');
                const text = el.value.slice(0, el.selectionStart ?? el.value.length) + pasted + el.value.slice(el.selectionEnd ?? el.value.length);
                if (readQuickFill(text)) e.preventDefault();
              }}
              onBlur={() => void readQuickFill(quickFill)}
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return;
                // Enter fills the form; saving waits for the user's own choice of protection.
                e.preventDefault();
                e.stopPropagation();
                readQuickFill(quickFill);
              }}
            />
            {filledFromUrl && <span className="text-xs text-emerald-400 light:text-emerald-600">Filled from URL. Brume won’t store the URL.</span>}
          </div>
        )}

        {file ? (
          <FormField
            label="Database file"
            hint={conn.kind === 'duckdb' ? 'Leave empty for an in-memory database; its tables are gone when you disconnect.' : undefined}
          >
            <div className="flex items-center gap-1.5">
              <div className="min-w-0 flex-1">
                <PathField
                  value={conn.filePath}
                  inputLabel="Database file"
                  placeholder={conn.kind === 'duckdb' ? 'In-memory, or /path/to/database.duckdb' : '/path/to/database.sqlite'}
                  browseLabel="Browse"
                  onChange={(filePath) => set({ ...conn, filePath })}
                  onBrowse={() => pickFile(false)}
                />
              </div>
              <PushButton size="sm" onClick={() => pickFile(true)}>
                New
              </PushButton>
            </div>
          </FormField>
        ) : (
          <ServerFields conn={conn} set={set} />
        )}

        <div className="h-px bg-line-soft" />
        <ProtectionPicker value={(conn.protection || '') as ProtectionChoice} env={env} onChange={(protection) => set({ ...conn, protection })} />

        {!file && <SshSection conn={conn} set={set} agents={agents} customSocket={customSocket} setCustomSocket={setCustomSocket} />}

        <AppearanceSection conn={conn} set={set} initiallyOpen={!!conn.groupName || !!conn.icon || !!conn.color} />
      </div>
    </ModalFrame>
  );
}

