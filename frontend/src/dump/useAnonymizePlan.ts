import { useCallback, useEffect, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { AnonymizeRule, AnonymizeTableColumns } from '@/api/gen/types';
import { errorMessage, isCancelled } from '@/lib/errors';

// The columns an anonymised dump masks. Detection runs whenever the panel comes into view and
// whenever the table selection changes while it shows; each run replaces the edited list.
export function useAnonymizePlan(sessionKey: string, database: string, selection: string[], shown: boolean, onError: (message: string) => void) {
  const [scanning, setScanning] = useState(false);
  const [rules, setRules] = useState<AnonymizeRule[]>([]);
  const [planTables, setPlanTables] = useState<AnonymizeTableColumns[]>([]);
  const [unchecked, setUnchecked] = useState<AnonymizeTableColumns[]>([]);

  // The selection by value: a new array of the same tables is the same selection.
  const selectionKey = selection.join('\n');
  const detect = useCallback(async () => {
    setScanning(true);
    try {
      const plan = await ClientService.DetectAnonymizePlan(sessionKey, database, selectionKey ? selectionKey.split('\n') : []);
      setRules(plan.rules ?? []);
      setPlanTables(plan.tables ?? []);
      setUnchecked(plan.unchecked ?? []);
    } catch (err) {
      if (!isCancelled(err)) onError(errorMessage(err));
    } finally {
      setScanning(false);
    }
  }, [sessionKey, database, selectionKey, onError]);
  useEffect(() => {
    if (shown) void detect();
  }, [shown, detect]);

  return { scanning, rules, setRules, planTables, unchecked, detect };
}
