import { useEffect, useRef, type MutableRefObject } from 'react';
import { useAppStore } from '@/store/appStore';

const SAVE_EVERY_MS = 1500;

// The editor text of a query tab: kept as typed, written back to the tab record every
// 1.5 s and when the screen goes away.
export function useTabText(tabId: string, initial: string): MutableRefObject<string> {
  const text = useRef(initial);
  useEffect(() => {
    const store = useAppStore.getState;
    const save = () => {
      const t = store().tabs.find((x) => x.id === tabId);
      if (t && t.kind === 'query' && t.sql !== text.current) store().updateTab(tabId, { sql: text.current });
    };
    const timer = window.setInterval(save, SAVE_EVERY_MS);
    return () => {
      window.clearInterval(timer);
      save();
    };
  }, [tabId]);
  return text;
}
