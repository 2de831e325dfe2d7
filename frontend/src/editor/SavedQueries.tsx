import { Trash2 } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { SavedQuery } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { FormField, SegmentedControl, TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';

export type SaveScope = 'conn' | 'global';

export interface SaveDialogState {
  name: string;
  scope: SaveScope;
  update: boolean;
}

export const savedQueriesFor = (all: SavedQuery[], sessionKey: string) => all.filter((q) => !q.connKey || q.connKey === sessionKey);

// The dialog's starting state: the loaded query when it still exists, else a new one.
export function initialSaveState(loaded: SavedQuery | undefined, tabTitle: string): SaveDialogState {
  if (loaded) return { name: loaded.name, scope: loaded.connKey ? 'conn' : 'global', update: true };
  return { name: tabTitle.startsWith('Query ') ? '' : tabTitle, scope: 'conn', update: false };
}

export function SavedQueriesStrip({
  sessionKey,
  onLoad,
  onSaveCurrent,
  onDeleted,
}: {
  sessionKey: string;
  onLoad: (q: SavedQuery) => void;
  onSaveCurrent: () => void;
  onDeleted: (id: string) => void;
}) {
  const list = savedQueriesFor(
    useAppStore((s) => s.savedQueries),
    sessionKey,
  );
  const remove = async (q: SavedQuery) => {
    const store = useAppStore.getState();
    const ok = await store.confirm({
      title: `Delete saved query “${q.name}”?`,
      message: 'This saved snippet will be permanently removed.',
      confirmLabel: 'Delete',
      tone: 'danger',
    });
    if (!ok) return;
    try {
      await ClientService.DeleteSavedQuery(q.id);
      onDeleted(q.id);
      await store.refreshSavedQueries();
      store.toast('info', 'Deleted saved query', q.name);
    } catch (err) {
      store.toast('error', 'Could not delete query', errorMessage(err));
    }
  };
  return (
    <div data-saved-queries="" className="max-h-[40%] shrink-0 overflow-y-auto border-b border-line-soft bg-[var(--surface-subbar)] px-3 py-2">
      <div className="mb-1.5 flex items-center gap-2 text-xs">
        <span className="font-semibold text-fg-muted">Saved Queries ({list.length})</span>
        <button type="button" onClick={onSaveCurrent} className="text-accent hover:underline">
          + Save current
        </button>
      </div>
      {list.length === 0 ? (
        <div className="py-1 text-xs text-fg-subtle">No saved queries yet. Click the bookmark+ icon to save a reusable snippet.</div>
      ) : (
        <div className="flex flex-col">
          {list.map((q) => (
            <div
              key={q.id}
              role="button"
              tabIndex={0}
              onClick={() => onLoad(q)}
              onKeyDown={(e) => e.key === 'Enter' && onLoad(q)}
              className="group flex min-w-0 items-center gap-2 rounded-md px-2 py-1 hover:bg-hover"
            >
              <span className="shrink-0 text-sm font-medium text-fg">{q.name}</span>
              {!q.connKey && <span className="shrink-0 rounded bg-sky-500/12 px-1 text-2xs font-semibold text-sky-400 light:text-sky-700">Global</span>}
              <span className="min-w-0 flex-1 truncate font-mono text-xs text-fg-subtle">{q.sql.replace(/\s+/g, ' ').trim()}</span>
              <button
                type="button"
                aria-label="Delete saved query"
                title="Delete saved query"
                onClick={(e) => {
                  e.stopPropagation();
                  void remove(q);
                }}
                className="invisible shrink-0 rounded p-0.5 text-fg-subtle group-hover:visible hover:text-rose-400"
              >
                <Trash2 className="size-3.5" />
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function SaveQueryDialog({
  initial,
  connName,
  onSave,
  onClose,
}: {
  initial: SaveDialogState;
  connName: string;
  onSave: (name: string, scope: SaveScope, asNew: boolean) => Promise<void>;
  onClose: () => void;
}) {
  const [name, setName] = useState(initial.name);
  const [scope, setScope] = useState<SaveScope>(initial.scope);
  const [saving, setSaving] = useState(false);
  const save = async (asNew: boolean) => {
    if (!name.trim() || saving) return;
    setSaving(true);
    try {
      await onSave(name.trim(), scope, asNew);
    } finally {
      setSaving(false);
    }
  };
  return (
    <ModalFrame
      open
      width={420}
      onClose={() => !saving && onClose()}
      title={initial.update ? 'Update Saved Query' : 'Save Query'}
      subtitle={`Saved queries are searchable anytime via ${keyLabel('⌘K')}.`}
      footer={
        <>
          <PushButton onClick={onClose} disabled={saving}>
            Cancel
          </PushButton>
          {initial.update && (
            <PushButton onClick={() => void save(true)} disabled={!name.trim() || saving}>
              Save as New
            </PushButton>
          )}
          <PushButton variant="primary" loading={saving} disabled={!name.trim()} onClick={() => void save(false)}>
            {initial.update ? 'Update Query' : 'Save Query'}
          </PushButton>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <FormField label="Name">
          <TextInput
            autoFocus
            value={name}
            placeholder="e.g. Active users last 7 days"
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void save(false)}
          />
        </FormField>
        <FormField label="Scope">
          <SegmentedControl
            value={scope}
            onChange={setScope}
            options={[
              { value: 'conn', label: `This connection (${connName})` },
              { value: 'global', label: 'Global (all connections)' },
            ]}
          />
        </FormField>
      </div>
    </ModalFrame>
  );
}
