import { useEffect, useEffectEvent, useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { Connection } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { overDefaults, type ConnectionDraft } from './connectionUrl';

// The connection the form edits: a new one from the draft, or the stored one once loaded
// (null until then). A stored connection that cannot be read closes the form.
export function useConnectionDraft(connectionId: string | undefined, initialDraft: ConnectionDraft | undefined, onClose: () => void) {
  const [conn, setConn] = useState<Connection | null>(connectionId ? null : overDefaults(initialDraft ?? {}));
  // The stored name, asked for when lowering a locked connection where nothing can authenticate.
  const [storedName, setStoredName] = useState('');
  // A new close callback from the parent does not load the connection again.
  const close = useEffectEvent(() => onClose());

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
        useAppStore.getState().toast('error', 'Could not load connection', errorMessage(err));
        close();
      },
    );
    return () => {
      live = false;
    };
  }, [connectionId]);

  return { conn, setConn, storedName };
}
