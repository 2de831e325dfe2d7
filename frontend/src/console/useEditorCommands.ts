import { useEffect, useRef } from 'react';
import { useAppStore } from '@/store/appStore';
import type { TabCommands } from '@/store/types';

type EditorCommands = Required<Pick<TabCommands, 'run' | 'runAll' | 'cancel' | 'insertSql'>> & Pick<TabCommands, 'commit'>;

// Offers the tab's run, cancel and insert actions to the menus and shortcuts; they always
// reach the latest handlers without registering again on every render.
export function useEditorCommands(tabId: string, commands: EditorCommands) {
  const latest = useRef(commands);
  latest.current = commands;
  const hasCommit = !!commands.commit;
  useEffect(() => {
    const store = useAppStore.getState;
    store().registerCommands(tabId, {
      run: () => latest.current.run(),
      runAll: () => latest.current.runAll(),
      cancel: () => latest.current.cancel(),
      insertSql: (text) => latest.current.insertSql(text),
      ...(hasCommit ? { commit: () => latest.current.commit?.() } : {}),
    });
    return () => store().unregisterCommands(tabId);
  }, [tabId, hasCommit]);
}
