import { useEffect } from 'react';
import { create } from 'zustand';

export type TabActivity = 'busy' | 'pending';

export const useTabActivityStore = create<{ activity: Record<string, TabActivity> }>(() => ({ activity: {} }));

function setActivity(tabId: string, state: TabActivity | null): void {
  useTabActivityStore.setState((s) => {
    if (state === null) {
      if (!(tabId in s.activity)) return s;
      const { [tabId]: _, ...rest } = s.activity;
      return { activity: rest };
    }
    if (s.activity[tabId] === state) return s;
    return { activity: { ...s.activity, [tabId]: state } };
  });
}

// Called by a tab's screen on every render.
export function useTabActivity(tabId: string, busy: boolean, pendingEdits = 0): void {
  const state: TabActivity | null = pendingEdits > 0 ? 'pending' : busy ? 'busy' : null;
  useEffect(() => {
    if (state === null) return;
    setActivity(tabId, state);
    return () => setActivity(tabId, null);
  }, [tabId, state]);
}
