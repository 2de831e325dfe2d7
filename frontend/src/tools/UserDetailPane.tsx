import { ChevronRight, Plus, Users } from 'lucide-react';
import { LoadingPane } from '@/listing/LoadingPane';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { ReadOnlyCode } from '@/ui/ReadOnlyCode';
import { FormSection } from './FormSection';
import { UserAccountFields } from './UserAccountFields';
import { UserDetailHeader } from './UserDetailHeader';
import { UserPrivileges } from './UserPrivileges';
import { setPrivileges, formFromDetail, type UserForm } from './userModel';
import type { UsersData } from './useUsersData';
import { useUserSqlPreview } from './useUserSqlPreview';

// Tall enough for the statements, up to a screenful.
const previewHeight = (sql: string) => Math.min(320, Math.max(2, sql.split('\n').length) * 20 + 24);

interface Props {
  data: UsersData;
  sessionKey: string;
  database: string;
  kind: string;
  mysql: boolean;
  onNew: () => void;
}

// The selected account: its form, or while there is none, why.
export function UserDetailPane({ data, sessionKey, database, kind, mysql, onNew }: Props) {
  const { detail, form, setForm, dirty } = data;
  const preview = useUserSqlPreview(sessionKey, database, detail, form, dirty);

  if (data.detailLoading && !detail) return <LoadingPane />;
  if (data.detailError) return <div className="p-6 font-mono text-xs text-rose-400">{data.detailError}</div>;
  if (!detail || !form) {
    return (
      <EmptyState
        icon={<Users className="size-5" />}
        title={`Select a ${mysql ? 'user' : 'role'} to inspect`}
        action={
          <PushButton variant="primary" icon={<Plus className="size-3.5" />} onClick={onNew}>
            {`New ${mysql ? 'User' : 'Role'}`}
          </PushButton>
        }
      >
        View and edit passwords, account flags, role memberships, and database privileges.
      </EmptyState>
    );
  }

  const patch = (p: Partial<UserForm>) => setForm((f) => (f ? { ...f, ...p } : f));
  const setGrant = (db: string, privileges: string[], grantOption?: boolean) =>
    setForm((f) => {
      if (!f) return f;
      let grants = setPrivileges(f.grants, db, privileges);
      if (grantOption !== undefined) grants = grants.map((g) => (g.database === db ? { ...g, grantOption } : g));
      return { ...f, grants };
    });
  const roles = (detail.availableRoles ?? []).filter((r) => !r.startsWith('pg_') || form.memberOf.includes(r));

  return (
    <div className="flex h-full min-h-0 flex-col">
      <UserDetailHeader
        mysql={mysql}
        user={detail.user}
        dirty={dirty}
        saving={data.saving}
        onReset={() => setForm(formFromDetail(detail))}
        onCopySql={() => void data.copySql()}
        onSave={() => void data.save()}
        onDrop={() => void data.drop()}
      />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-3xl flex-col gap-6 px-6 py-5">
          <FormSection title="Credentials & Account">
            <UserAccountFields mysql={mysql} form={form} patch={patch} roles={roles} showPassword={data.showPassword} onShowPassword={data.setShowPassword} />
          </FormSection>
          <FormSection title="Database Privileges">
            <UserPrivileges mysql={mysql} database={database} detail={detail} form={form} patch={patch} setGrant={setGrant} />
          </FormSection>
          {dirty && (
            <div>
              <button type="button" onClick={preview.toggle} className="flex items-center gap-1 text-xs text-fg-muted hover:text-fg">
                <ChevronRight className={cx('size-3.5 transition-transform', preview.open && 'rotate-90')} />
                Preview SQL to execute
              </button>
              {preview.open && (
                <div className="mt-1.5" data-testid="users-sql-preview">
                  <ReadOnlyCode text={preview.sql || '-- Computing SQL…'} dialect={kind} height={previewHeight(preview.sql)} />
                </div>
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
