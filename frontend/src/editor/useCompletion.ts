import { useEffect, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { Completion } from '@/api/gen/types';
import type { SessionEntry } from '@/store/types';

// Completion of another database than the session's current one is fetched per tab.
export function useCompletion(sessionKey: string, database: string, session: SessionEntry): Completion | null {
  const [other, setOther] = useState<Completion | null>(null);
  const own = database === session.database;
  useEffect(() => {
    if (own) return;
    setOther(null);
    const call = ClientService.GetCompletion(sessionKey, database);
    call.then(setOther, () => {});
    return () => call.cancel();
  }, [own, sessionKey, database]);
  return own ? (session.completion ?? null) : other;
}
