import { FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { PasswordField } from './NewDbUserDialog';
import { PrivilegeChip } from './PrivilegeChip';
import { parseLimit, toggleIn, type UserForm } from './userModel';

interface Props {
  mysql: boolean;
  form: UserForm;
  patch: (p: Partial<UserForm>) => void;
  // The roles the account may be a member of.
  roles: string[];
  showPassword: boolean;
  onShowPassword: (show: boolean) => void;
}

// The account's password, flags, limits and role memberships.
export function UserAccountFields({ mysql, form, patch, roles, showPassword, onShowPassword: setShowPassword }: Props) {
  return (
    <>
      <FormField label="Set new password (leave blank to keep current)">
        <PasswordField value={form.password} onChange={(password) => patch({ password })} placeholder="Unchanged" visible={showPassword} onVisible={setShowPassword} />
      </FormField>
      {mysql ? (
        <ToggleSwitch checked={form.locked} onChange={(locked) => patch({ locked })} label="Lock account (prevent login)" />
      ) : (
        <>
          <div className="grid grid-cols-3 gap-x-4 gap-y-2">
            <ToggleSwitch checked={form.canLogin} onChange={(canLogin) => patch({ canLogin })} label="Can Login" />
            <ToggleSwitch checked={form.superuser} onChange={(superuser) => patch({ superuser })} label="Superuser" />
            <ToggleSwitch checked={form.createDb} onChange={(createDb) => patch({ createDb })} label="Create DB" />
            <ToggleSwitch checked={form.createRole} onChange={(createRole) => patch({ createRole })} label="Create Role" />
            <ToggleSwitch checked={form.replication} onChange={(replication) => patch({ replication })} label="Replication" />
            <ToggleSwitch checked={form.bypassRls} onChange={(bypassRls) => patch({ bypassRls })} label="Bypass RLS" />
          </div>
          <div className="grid grid-cols-2 gap-3">
            <FormField label="Connection limit (-1 = unlimited)">
              <TextInput mono value={String(form.connLimit)} onChange={(e) => patch({ connLimit: parseLimit(e.target.value) })} />
            </FormField>
            <FormField label="Valid until (optional timestamp)">
              <TextInput mono value={form.validUntil} placeholder="infinity (no expiry)" onChange={(e) => patch({ validUntil: e.target.value })} />
            </FormField>
          </div>
          {roles.length > 0 && (
            <div className="flex flex-col gap-1.5">
              <span className="text-xs font-medium text-fg-muted">Member of roles</span>
              <div className="flex flex-wrap gap-1">
                {roles.map((r) => (
                  <PrivilegeChip key={r} on={form.memberOf.includes(r)} onClick={() => patch({ memberOf: toggleIn(form.memberOf, r) })}>
                    {r}
                  </PrivilegeChip>
                ))}
              </div>
            </div>
          )}
        </>
      )}
    </>
  );
}
