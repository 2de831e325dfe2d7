import type { DBPrivilegeEntry } from '@/api/gen/types';
import { PushButton } from '@/ui/buttons';
import { ToggleSwitch } from '@/ui/inputs';
import { PrivilegeChip } from './PrivilegeChip';
import { holds, READ_WRITE, toggleMySQLPrivilege } from './userModel';

// A MySQL account's privileges on one database (or all): presets and one chip a privilege.
export function MySQLGrant({
  entry,
  available,
  onChange,
}: {
  entry: DBPrivilegeEntry;
  available: string[];
  onChange: (privileges: string[], grantOption?: boolean) => void;
}) {
  const all = (entry.privileges ?? []).includes('ALL PRIVILEGES');
  return (
    <div className="rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset" data-grant={entry.database}>
      <div className="flex items-center gap-2">
        <span className="font-mono text-xs font-semibold text-fg">{entry.database === '*' ? '*.* (Global)' : `\`${entry.database}\`.*`}</span>
        {all && <span className="rounded bg-accent/20 px-1.5 text-2xs font-semibold text-fg">ALL PRIVILEGES</span>}
        <span className="ml-auto flex gap-1">
          <PushButton size="xs" onClick={() => onChange(['SELECT'])}>
            Read Only
          </PushButton>
          <PushButton size="xs" onClick={() => onChange([...READ_WRITE])}>
            Read &amp; Write
          </PushButton>
          <PushButton size="xs" onClick={() => onChange(['ALL PRIVILEGES'])}>
            All
          </PushButton>
          <PushButton size="xs" variant="ghost" onClick={() => onChange([])}>
            Revoke
          </PushButton>
        </span>
      </div>
      <div className="mt-2 flex flex-wrap gap-1">
        {available.map((p) => (
          <PrivilegeChip key={p} on={holds(entry, p)} onClick={() => onChange(toggleMySQLPrivilege(entry, p, available))}>
            {p}
          </PrivilegeChip>
        ))}
      </div>
      <div className="mt-2">
        <ToggleSwitch checked={entry.grantOption} onChange={(v) => onChange(entry.privileges ?? [], v)} label="WITH GRANT OPTION (can grant these privileges to others)" />
      </div>
    </div>
  );
}
