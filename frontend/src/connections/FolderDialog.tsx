import { useEffect, useRef, useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { FormField, TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';

export type FolderDialogMode = { mode: 'create' } | { mode: 'rename'; oldName: string };

// Creates or renames a folder; onDone receives the folder's new name.
export function FolderDialog({ state, onClose, onDone }: { state: FolderDialogMode; onClose: () => void; onDone: (name: string) => void }) {
  const rename = state.mode === 'rename';
  const [name, setName] = useState(rename ? state.oldName : '');
  const [saving, setSaving] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const id = requestAnimationFrame(() => field.current?.select());
    return () => cancelAnimationFrame(id);
  }, []);

  const submit = async () => {
    const trimmed = name.trim();
    if (!trimmed || saving) return;
    setSaving(true);
    const s = useAppStore.getState();
    try {
      if (rename) {
        await ConnectionService.RenameFolder(state.oldName, trimmed);
        await Promise.all([s.refreshConnections(), s.refreshFolders()]);
        s.toast('success', `Renamed folder to “${trimmed}”`);
      } else {
        await ConnectionService.CreateFolder(trimmed);
        await s.refreshFolders();
        s.toast('success', `Created folder “${trimmed}”`);
      }
      onDone(trimmed);
      onClose();
    } catch (err) {
      s.toast('error', 'Folder update failed', errorMessage(err));
      setSaving(false);
    }
  };

  return (
    <ModalFrame
      open
      width={380}
      onClose={() => !saving && onClose()}
      title={rename ? 'Rename Folder' : 'New Folder'}
      subtitle={rename ? `Rename “${state.oldName}” and update its connections.` : 'Group connections by client, project, or environment.'}
      footer={
        <>
          <PushButton variant="ghost" disabled={saving} onClick={onClose}>
            Cancel
          </PushButton>
          <PushButton variant="primary" disabled={!name.trim()} loading={saving} onClick={() => void submit()}>
            {rename ? 'Rename' : 'Create Folder'}
          </PushButton>
        </>
      }
    >
      <FormField label="Folder name">
        <TextInput
          ref={field}
          value={name}
          placeholder="e.g. Client A, Production, Local"
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void submit();
            }
          }}
        />
      </FormField>
    </ModalFrame>
  );
}
