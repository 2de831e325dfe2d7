import { Inbox, Plus, Search } from 'lucide-react';
import { useAppStore } from '@/store/appStore';
import { useWorkspaceLabel } from '@/store/workspaceLabel';
import { keyLabel } from '@/lib/keys';
import { PushButton, LoadingSpinner } from '@/ui/buttons';
import { EmptyState } from '@/ui/EmptyState';

export function WorkspaceEmptyState() {
  const workspace = useAppStore((s) => s.workspace);
  const connecting = useAppStore((s) => !!s.connecting[s.workspace]);
  const session = useAppStore((s) => s.sessions[s.workspace]);
  const label = useWorkspaceLabel(workspace);
  const store = useAppStore.getState;
  const name = label?.name ?? session?.info.name;

  if (!name) {
    return (
      <EmptyState
        icon={<Inbox className="size-5" />}
        title="Nothing selected"
        action={<PushButton onClick={() => store().openServices()}>Show Local Services</PushButton>}
      />
    );
  }
  if (connecting) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-fg-subtle">
        <LoadingSpinner className="size-5" />
        Connecting to {name}…
      </div>
    );
  }
  if (!session) {
    return <EmptyState title={name}>Not connected. Use the sidebar to connect, or press {keyLabel('⌘K')}.</EmptyState>;
  }
  const kind = session.info.kind;
  const redis = kind === 'redis';
  const mongo = kind === 'mongodb';
  return (
    <EmptyState
      icon={<Search className="size-5" />}
      title={`No tabs open in ${name}`}
      action={
        <>
          <PushButton variant="primary" icon={<Plus className="size-3.5" />} kbd="⌘T" onClick={() => store().openQuery(workspace)}>
            {redis ? 'New Console' : 'New Query'}
          </PushButton>
          {!redis && (
            <PushButton variant="ghost" onClick={() => store().set({ paletteOpen: true })}>
              {mongo ? 'Jump to a collection…' : 'Jump to a table…'}
            </PushButton>
          )}
        </>
      }
    >
      {redis
        ? 'Pick a key in the sidebar or open a Redis console.'
        : mongo
          ? 'Pick a collection in the sidebar or open a query editor.'
          : 'Pick a table in the sidebar or open a SQL editor.'}
    </EmptyState>
  );
}
