import { useCallback, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { SavedQuery } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import type { CodeEditorHandle } from './CodeEditor';
import { initialSaveState, type SaveDialogState, type SaveScope } from './SavedQueries';

interface Context {
  tab: WorkspaceTab;
  editor: React.RefObject<CodeEditorHandle | null>;
  sessionKey: string;
  database: string;
  replaceText: (text: string) => void;
}

// Saving the editor's text as a named query, and loading one back: the strip of saved
// queries, the save dialog, and which saved query the tab holds.
export function useSavedQueryActions({ tab, editor, sessionKey, database, replaceText }: Context) {
  const [savedOpen, setSavedOpen] = useState(false);
  const [saveDialog, setSaveDialog] = useState<SaveDialogState | null>(null);
  const [loadedId, setLoadedId] = useState<string | null>(null);
  const store = useAppStore.getState;

  const openSave = useCallback(() => {
    const text = editor.current?.view.state.doc.toString() ?? '';
    if (!text.trim()) {
      store().toast('info', 'Nothing to save', 'Write a query in the editor first.');
      return;
    }
    const loaded = loadedId ? store().savedQueries.find((q) => q.id === loadedId) : undefined;
    if (!loaded) setLoadedId(null);
    setSaveDialog(initialSaveState(loaded, tab.title ?? ''));
  }, [editor, loadedId, store, tab.title]);

  const save = async (name: string, scope: SaveScope, asNew: boolean) => {
    const sql = (editor.current?.view.state.doc.toString() ?? '').trim();
    if (!name || !sql) return;
    const update = !!saveDialog?.update && !asNew;
    try {
      const stored = await ClientService.SaveSavedQuery({
        id: update && loadedId ? loadedId : '',
        name,
        connKey: scope === 'conn' ? sessionKey : '',
        database: scope === 'conn' ? database : '',
        sql,
        createdAt: 0,
        updatedAt: 0,
      });
      await store().refreshSavedQueries();
      setLoadedId(stored.id);
      store().updateTab(tab.id, { title: name });
      setSaveDialog(null);
      store().toast('success', update ? 'Query updated' : 'Query saved', name);
    } catch (err) {
      store().toast('error', 'Could not save query', errorMessage(err));
    }
  };

  const loadSaved = (q: SavedQuery) => {
    replaceText(q.sql);
    setLoadedId(q.id);
    store().updateTab(tab.id, { sql: q.sql, title: q.name });
    setSavedOpen(false);
  };

  const onDeleted = (id: string) => id === loadedId && setLoadedId(null);
  const toggleSaved = () => setSavedOpen((v) => !v);
  const closeDialog = () => setSaveDialog(null);
  return { savedOpen, toggleSaved, saveDialog, closeDialog, openSave, save, loadSaved, onDeleted };
}
