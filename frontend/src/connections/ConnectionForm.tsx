import { useState, type KeyboardEvent } from 'react';
import type { Connection } from '@/api/gen/types';
import { isFileEngine } from '@/lib/engines';
import { LoadingSpinner } from '@/ui/buttons';
import { ModalFrame } from '@/ui/ModalFrame';
import { ProtectionPicker, type ProtectionChoice } from '@/writes/ProtectionPicker';
import { TypedNameConfirmation } from '@/writes/TypedNameConfirmation';
import { AppearanceSection } from './AppearanceSection';
import { ConnectionFormFooter } from './ConnectionFormFooter';
import type { ConnectionDraft } from './connectionUrl';
import { DatabaseFileField } from './DatabaseFileField';
import { EnginePicker } from './EnginePicker';
import { withEngine, withQuickFill } from './formModel';
import { NameEnvironmentFields } from './NameEnvironmentFields';
import { QuickFillField } from './QuickFillField';
import { ServerFields } from './ServerFields';
import { SshSection } from './SshSection';
import { useConnectionDraft } from './useConnectionDraft';
import { useConnectionSave } from './useConnectionSave';
import { useConnectionTest } from './useConnectionTest';
import { useSshAgents } from './useSshAgents';

export function ConnectionForm({ connectionId, initialDraft, onClose }: { connectionId?: string; initialDraft?: ConnectionDraft; onClose: () => void }) {
  const editing = !!connectionId;
  const { conn, setConn, storedName } = useConnectionDraft(connectionId, initialDraft, onClose);
  const [quickFill, setQuickFill] = useState('');
  const [filledFromUrl, setFilledFromUrl] = useState(!!initialDraft && !editing && Object.keys(initialDraft).some((k) => k !== 'groupName'));
  const agents = useSshAgents();
  const [customSocket, setCustomSocket] = useState(false);
  const test = useConnectionTest();
  const saver = useConnectionSave(conn, storedName, onClose);

  if (!conn) {
    return (
      <ModalFrame open onClose={onClose} title="Edit Connection" width={640}>
        <div className="flex justify-center py-10">
          <LoadingSpinner className="size-5" />
        </div>
      </ModalFrame>
    );
  }

  // Any change makes the last test's outcome stale.
  const set = (next: Connection) => {
    setConn(next);
    test.reset();
  };
  const file = isFileEngine(conn.kind);
  const env = conn.env || 'local';

  const readQuickFill = (text: string): boolean => {
    const next = withQuickFill(conn, text);
    if (!next) return false;
    setQuickFill('');
    setFilledFromUrl(true);
    set(next);
    return true;
  };

  // A picked file also names a connection that has no name yet.
  const onPickedFile = (path: string) => {
    setConn((c) => c && { ...c, filePath: path, name: c.name.trim() ? c.name : (path.split('/').filter(Boolean).pop() ?? '') });
    test.reset();
  };

  // Enter in a field saves and connects, as the primary button does.
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (e.key !== 'Enter' || e.shiftKey || target.tagName !== 'INPUT' || (target as HTMLInputElement).type === 'checkbox') return;
    e.preventDefault();
    if (saver.valid) void saver.save(true);
  };

  return (
    <ModalFrame
      open
      onClose={() => !saver.saving && onClose()}
      width={640}
      title={editing ? 'Edit Connection' : 'New Connection'}
      accent={env === 'production' ? 'danger' : undefined}
      footer={<ConnectionFormFooter editing={editing} test={test} saver={saver} onTest={() => void test.run(conn, true)} />}
    >
      <div className="flex flex-col gap-4" onKeyDown={onKeyDown}>
        {saver.typing && <TypedNameConfirmation connName={storedName} value={saver.typedName} onChange={saver.setTypedName} onSubmit={() => void saver.save(false)} />}
        <EnginePicker value={conn.kind} onChange={(kind) => set(withEngine(conn, kind))} />
        <NameEnvironmentFields conn={conn} set={set} />
        {!file && <QuickFillField kind={conn.kind} value={quickFill} onChange={setQuickFill} filled={filledFromUrl} onRead={readQuickFill} />}
        {file ? <DatabaseFileField conn={conn} onChange={(filePath) => set({ ...conn, filePath })} onPicked={onPickedFile} /> : <ServerFields conn={conn} set={set} />}

        <div className="h-px bg-line-soft" />
        <ProtectionPicker value={(conn.protection || '') as ProtectionChoice} env={env} onChange={(protection) => set({ ...conn, protection })} />

        {!file && <SshSection conn={conn} set={set} agents={agents} customSocket={customSocket} setCustomSocket={setCustomSocket} />}

        <AppearanceSection conn={conn} set={set} initiallyOpen={!!conn.groupName || !!conn.icon || !!conn.color} />
      </div>
    </ModalFrame>
  );
}
