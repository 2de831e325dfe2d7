import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import type { HomeSelection } from './useHomeSelection';

const store = () => useAppStore.getState();

// The header's actions in select mode, on the selected connections.
export function HomeSelectionBar({ order, selection, onDelete }: { order: string[]; selection: HomeSelection; onDelete: () => void }) {
  const { selected } = selection;
  return (
    <>
      <span className="text-sm text-fg-muted">{selected.size ? `${selected.size} selected` : 'Select connections'}</span>
      {order.length > 0 && (
        <PushButton size="sm" variant="ghost" onClick={selection.toggleAll}>
          {order.every((id) => selected.has(id)) ? 'Deselect All' : 'Select All'}
        </PushButton>
      )}
      <PushButton size="sm" disabled={!selected.size} onClick={() => store().set({ modal: { type: 'backup-connections', mode: 'export', connectionIds: [...selected] } })}>
        {selected.size ? `Export (${selected.size})…` : 'Export…'}
      </PushButton>
      <PushButton size="sm" variant="danger" disabled={!selected.size} onClick={onDelete}>
        {selected.size ? `Delete (${selected.size})…` : 'Delete…'}
      </PushButton>
      <PushButton size="sm" variant="primary" onClick={selection.leave}>
        Done
      </PushButton>
    </>
  );
}
