import { Users } from 'lucide-react';
import { useMemo, useState } from 'react';
import { NotConnected } from '@/listing/NotConnected';
import { useListFilter } from '@/listing/useListFilter';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { useWritePreview } from '@/writes/useWritePreview';
import { NewDbUserDialog } from './NewDbUserDialog';
import { UserDetailPane } from './UserDetailPane';
import { UserList } from './UserList';
import { filterUsers, isMySQLKind } from './userModel';
import { useUsersData } from './useUsersData';

export function UsersTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const session = useAppStore((s) => s.sessions[key]);
  const kind = session?.info.kind ?? '';
  const env = session?.info.env || 'local';
  const database = session?.database || tab.database || '';
  const mysql = isMySQLKind(kind);
  const writes = useWritePreview();
  const data = useUsersData({ tabId: tab.id, sessionKey: key, database, kind, env, connected: !!session, writes });
  const filter = useListFilter(active);
  const [showSystem, setShowSystem] = useState(false);
  const [creating, setCreating] = useState(false);
  const { list, selected, detail } = data;
  const shown = useMemo(() => filterUsers(list, filter.value, showSystem, selected), [list, filter.value, showSystem, selected]);

  if (!session) {
    return (
      <NotConnected sessionKey={key} icon={<Users className="size-5" />}>
        Reconnect to manage database users and permissions.
      </NotConnected>
    );
  }

  const detailDatabases = detail?.databases ?? [];
  return (
    <div className="flex h-full min-h-0">
      <UserList
        mysql={mysql}
        list={list}
        shown={shown}
        loading={data.loading}
        error={data.listError}
        selected={selected}
        filter={filter}
        showSystem={showSystem}
        onShowSystem={setShowSystem}
        onRefresh={() => void data.load()}
        onNew={() => setCreating(true)}
        onSelect={(u) => void data.select(u)}
      />
      <div className="min-w-0 flex-1">
        <UserDetailPane data={data} sessionKey={key} database={database} kind={kind} mysql={mysql} onNew={() => setCreating(true)} />
      </div>
      {creating && (
        <NewDbUserDialog
          sessionKey={key}
          database={database}
          databases={detailDatabases.length ? detailDatabases : (session.databases ?? [])}
          mysql={mysql}
          onClose={() => setCreating(false)}
          run={data.run}
          onCreated={(label) => void data.load(label)}
        />
      )}
      {writes.modal}
    </div>
  );
}
