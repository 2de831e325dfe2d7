import { Layers } from 'lucide-react';
import type { ReactNode } from 'react';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { EmptyState } from '@/ui/EmptyState';
import type { HomeView } from './homeModel';
import type { HomeData } from './useHomeData';

const store = () => useAppStore.getState();

// What the Connections home says when its view has nothing to show; null when it has.
export function homeEmptyState(view: HomeView, data: HomeData, onClearFilter: () => void, onNewConnection: (folder?: string) => void): ReactNode | null {
  const { filtering, shownContainers } = data;
  const clearFilter = <PushButton onClick={onClearFilter}>Clear Filter</PushButton>;
  if (view.kind === 'docker' && shownContainers.length === 0) {
    return filtering ? (
      <EmptyState title="No matching containers" action={clearFilter}>
        Try a different search term or clear the filter.
      </EmptyState>
    ) : (
      <EmptyState title={`No running ${data.runtimeName} databases`} action={<PushButton onClick={() => void store().refreshDocker()}>Refresh</PushButton>}>
        Start a PostgreSQL, MySQL, MariaDB, MongoDB, or Redis container with a published port and click Refresh.
      </EmptyState>
    );
  }
  if (data.booted && data.connections.length === 0 && shownContainers.length === 0) {
    return (
      <EmptyState
        icon={<Layers className="size-5" />}
        title="No saved connections yet"
        action={
          <div className="flex flex-col items-center gap-2">
            <PushButton variant="primary" kbd="⇧⌘N" onClick={() => onNewConnection()}>
              New Connection
            </PushButton>
            <div className="flex items-center gap-2">
              <PushButton kbd="⇧⌘I" onClick={() => store().set({ modal: { type: 'import-app' } })}>
                Import from TablePlus / TablePro
              </PushButton>
              <PushButton variant="ghost" kbd="⇧⌘U" onClick={() => store().set({ modal: { type: 'import-url' } })}>
                Import from URL
              </PushButton>
            </div>
          </div>
        }
      >
        Add remote PostgreSQL, MySQL, MariaDB, MongoDB, Redis or SQLite connections, or import your existing connections in one click.
      </EmptyState>
    );
  }
  if (data.sections.length > 0 || shownContainers.length > 0 || (view.kind === 'all' && !filtering)) return null;
  if (filtering)
    return (
      <EmptyState title="No matching connections" action={clearFilter}>
        Try a different search term or clear the filter.
      </EmptyState>
    );
  if (view.kind === 'active') return <EmptyState title="No active connections">Connect to any saved database and it will appear in the left rail while active.</EmptyState>;
  if (view.kind === 'folder')
    return (
      <EmptyState
        title={`“${view.name}” is empty`}
        action={
          <PushButton variant="primary" onClick={() => onNewConnection(view.name)}>
            New Connection in {view.name}
          </PushButton>
        }
      >
        Drag any connection onto this folder in the sidebar, or create a new one here.
      </EmptyState>
    );
  return <EmptyState title="No ungrouped connections">Try switching folders or adding a new connection.</EmptyState>;
}
