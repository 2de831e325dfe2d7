import { Crown, Lock, User } from 'lucide-react';
import type { DBUser } from '@/api/gen/types';
import { cx } from '@/ui/cx';
import { userLabel } from './userModel';

// One account in the list: its name, and what it is (login, group role, host).
export function UserRow({ u, mysql, selected, onSelect }: { u: DBUser; mysql: boolean; selected: boolean; onSelect: () => void }) {
  const faint = u.locked || !u.canLogin;
  const members = u.memberOf?.length ?? 0;
  const second = mysql
    ? `@${u.host || '%'}`
    : `${u.superuser ? 'superuser' : u.canLogin ? 'login' : 'group role'}${members ? ` · ${members} role${members === 1 ? '' : 's'}` : ''}`;
  return (
    <button
      type="button"
      data-user={userLabel(u)}
      aria-current={selected}
      onClick={onSelect}
      className={cx('flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left', selected ? 'bg-[var(--surface-grid-selected)]' : 'hover:bg-hover')}
    >
      <span
        className={cx(
          'flex size-6 shrink-0 items-center justify-center rounded-md',
          u.superuser ? 'bg-amber-500/20 text-amber-400' : 'bg-[var(--surface-chip)] text-fg-muted',
          faint && 'opacity-50',
        )}
      >
        {u.superuser ? <Crown className="size-3.5" /> : u.locked ? <Lock className="size-3.5" /> : <User className="size-3.5" />}
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-1.5">
          <span className="truncate font-mono text-xs text-fg">{u.name}</span>
          {u.isSystem && <span className="rounded bg-[var(--surface-chip)] px-1 text-2xs text-fg-subtle">sys</span>}
        </span>
        <span className="block truncate text-2xs text-fg-subtle">{second}</span>
      </span>
    </button>
  );
}
