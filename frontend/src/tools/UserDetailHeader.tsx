import { Trash2 } from 'lucide-react';
import type { DBUser } from '@/api/gen/types';
import { IconButton, PushButton } from '@/ui/buttons';
import { userLabel } from './userModel';

interface Props {
  mysql: boolean;
  user: DBUser;
  dirty: boolean;
  saving: boolean;
  onReset: () => void;
  onCopySql: () => void;
  onSave: () => void;
  onDrop: () => void;
}

// The selected account's name and badges, and its actions: reset, copy or save the changes, drop.
export function UserDetailHeader({ mysql, user: u, dirty, saving, onReset, onCopySql, onSave, onDrop }: Props) {
  return (
    <div className="flex h-12 shrink-0 items-center gap-2 border-b border-line-soft px-4">
      <span className="font-mono text-sm font-semibold text-fg" data-detail-name="">
        {mysql ? `${u.name}@${u.host || '%'}` : u.name}
      </span>
      {u.superuser && <span className="rounded bg-amber-500/15 px-1.5 text-2xs font-semibold text-amber-400">Superuser</span>}
      {u.locked && <span className="rounded bg-rose-500/15 px-1.5 text-2xs font-semibold text-rose-400">Locked</span>}
      {mysql && u.plugin && <span className="font-mono text-2xs text-fg-subtle">{u.plugin}</span>}
      <span className="ml-auto flex items-center gap-1.5">
        {dirty && (
          <>
            <PushButton variant="ghost" onClick={onReset}>
              Reset
            </PushButton>
            <PushButton onClick={onCopySql}>Copy SQL</PushButton>
          </>
        )}
        <PushButton variant="primary" kbd="⌘S" disabled={!dirty} loading={saving} onClick={onSave}>
          Save Changes
        </PushButton>
        <IconButton label={`Drop ${userLabel(u)}`} size="sm" disabled={saving} onClick={onDrop}>
          <Trash2 className="size-3.5" />
        </IconButton>
      </span>
    </div>
  );
}
