import { Plus } from 'lucide-react';
import type { DBUser } from '@/api/gen/types';
import { FilterField } from '@/listing/FilterField';
import { RefreshButton } from '@/listing/RefreshButton';
import type { ListFilter } from '@/listing/useListFilter';
import { LoadingSpinner, PushButton } from '@/ui/buttons';
import { UserRow } from './UserRow';
import { userLabel } from './userModel';

interface Props {
  mysql: boolean;
  list: DBUser[];
  shown: DBUser[];
  loading: boolean;
  error: string;
  selected: string;
  filter: ListFilter;
  showSystem: boolean;
  onShowSystem: (show: boolean) => void;
  onRefresh: () => void;
  onNew: () => void;
  onSelect: (u: DBUser) => void;
}

// The accounts column: its toolbar (count, refresh, new), the filter, and the list.
export function UserList({ mysql, list, shown, loading, error, selected, filter, showSystem, onShowSystem, onRefresh, onNew, onSelect }: Props) {
  const noun = mysql ? 'user' : 'role';
  const systemCount = list.filter((u) => u.isSystem).length;
  return (
    <div className="flex w-[264px] shrink-0 flex-col border-r border-line-soft">
      <div className="flex h-10 shrink-0 items-center gap-2 px-3">
        <span className="text-sm font-semibold">{mysql ? 'Users' : 'Roles'}</span>
        <span className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs text-fg-subtle tabular-nums">{shown.length}</span>
        <span className="ml-auto flex items-center gap-1">
          <RefreshButton loading={loading} onRefresh={onRefresh} />
          <PushButton size="xs" variant="primary" icon={<Plus className="size-3" />} onClick={onNew}>
            New
          </PushButton>
        </span>
      </div>
      <div className="px-3 pb-2">
        <FilterField filter={filter} placeholder={`Filter ${noun}s…`} />
        {systemCount > 0 && (
          <label className="mt-2 flex items-center gap-1.5 text-xs text-fg-subtle">
            <input type="checkbox" checked={showSystem} onChange={(e) => onShowSystem(e.target.checked)} />
            {`Show system ${noun}s (${systemCount})`}
          </label>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-2">
        {loading && list.length === 0 ? (
          <div className="flex justify-center py-6">
            <LoadingSpinner />
          </div>
        ) : error ? (
          <div className="p-2 font-mono text-xs text-rose-400">{error}</div>
        ) : shown.length === 0 ? (
          <div className="p-3 text-xs text-fg-subtle">{`No matching ${noun}s`}</div>
        ) : (
          shown.map((u) => <UserRow key={userLabel(u)} u={u} mysql={mysql} selected={userLabel(u) === selected} onSelect={() => onSelect(u)} />)
        )}
      </div>
    </div>
  );
}
