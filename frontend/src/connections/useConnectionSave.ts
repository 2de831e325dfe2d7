import { useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { Connection } from '@/api/gen/types';
import { errorMessage, isAuthCancelled, needsConfirmation } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { typedNameMatches } from '@/writes/TypedNameConfirmation';
import { isFormValid } from './formModel';

const store = () => useAppStore.getState();

// Saving and deleting from the connection form. Lowering a locked connection's protection
// where no password prompt can be shown asks for its stored name, typed out.
export function useConnectionSave(conn: Connection | null, storedName: string, onClose: () => void) {
  const [saving, setSaving] = useState(false);
  const [typing, setTyping] = useState(false);
  const [typedName, setTypedName] = useState('');
  const valid = conn !== null && isFormValid(conn) && (!typing || typedNameMatches(storedName, typedName));

  const save = async (connect: boolean) => {
    if (!conn || !valid || saving) return;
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
    if (!conn) return;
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

  return { saving, typing, typedName, setTypedName, valid, save, remove };
}

export type ConnectionSave = ReturnType<typeof useConnectionSave>;
