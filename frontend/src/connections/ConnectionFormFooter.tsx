import { Trash2 } from 'lucide-react';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import type { ConnectionSave } from './useConnectionSave';
import { TestStatus, type ConnectionTest } from './useConnectionTest';

// The connection form's buttons, with the test's progress or outcome between them.
export function ConnectionFormFooter({
  editing,
  test,
  saver,
  onTest,
}: {
  editing: boolean;
  test: ConnectionTest;
  saver: ConnectionSave;
  onTest: () => void;
}) {
  const { valid, saving } = saver;
  return (
    <>
      {editing && (
        <PushButton variant="ghost" icon={<Trash2 className="size-3.5" />} onClick={() => void saver.remove()}>
          Delete
        </PushButton>
      )}
      {!editing && test.state.status === 'idle' && (
        <PushButton variant="ghost" onClick={() => useAppStore.getState().set({ modal: { type: 'import-app' } })}>
          Import from App…
        </PushButton>
      )}
      <div className="mr-auto flex min-w-0 items-center pl-1">
        <TestStatus state={test.state} onCancel={test.reset} />
      </div>
      <PushButton disabled={!valid || test.testing || saving} onClick={onTest}>
        Test
      </PushButton>
      <PushButton disabled={!valid} loading={saving} onClick={() => void saver.save(false)}>
        Save
      </PushButton>
      <PushButton variant="primary" disabled={!valid || saving} onClick={() => void saver.save(true)}>
        Save &amp; Connect
      </PushButton>
    </>
  );
}
