import { useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { FormField, TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { createDatabaseConfirmation, needsConfirmation, runConfirmed } from '@/writes/writeConfirmation';

export function NewDatabaseDialog({ sessionKey, onClose }: { sessionKey: string; onClose: () => void }) {
  const connName = useAppStore((s) => s.sessions[sessionKey]?.info.name ?? '');
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || creating) return;
    setCreating(true);
    const store = useAppStore.getState();
    try {
      const confirmation = await ClientService.PrepareCreateDatabase(sessionKey, trimmed);
      const run = async (typed: string | null) => {
        await ClientService.CreateDatabase(sessionKey, trimmed, confirmation.confirmId, typed);
        return true;
      };
      const created = needsConfirmation(confirmation)
        ? await runConfirmed(confirmation, createDatabaseConfirmation(confirmation), run)
        : await run(null);
      if (!created) {
        setCreating(false);
        return;
      }
      const listed = await ClientService.ListDatabases(sessionKey);
      const old = useAppStore.getState().sessions[sessionKey]?.databases ?? [];
      store.patchSession(sessionKey, { databases: listed && listed.length ? listed : old });
      onClose();
      store.toast('success', `Created database ${trimmed}`);
      store.setDatabase(sessionKey, trimmed);
    } catch (err) {
      store.toast('error', 'Could not create database', errorMessage(err));
      setCreating(false);
    }
  };

  return (
    <ModalFrame
      open
      width={380}
      onClose={() => !creating && onClose()}
      title="New Database"
      subtitle={`Create a database on ${connName}.`}
      footer={
        <>
          <PushButton onClick={onClose} disabled={creating}>
            Cancel
          </PushButton>
          <PushButton variant="primary" loading={creating} disabled={!name.trim()} onClick={() => void create()}>
            Create
          </PushButton>
        </>
      }
    >
      <FormField label="Database name">
        <TextInput
          autoFocus
          mono
          value={name}
          placeholder="my_app_dev"
          disabled={creating}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void create();
            }
          }}
        />
      </FormField>
    </ModalFrame>
  );
}
