import { ChevronRight, Crown, Lock, Plus, RefreshCw, Trash2, User, Users } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { DBPrivilegeEntry, DBUser, DBUserDetail } from '@/api/gen/types';
import { copyAndToast } from '@/grid/gridClipboard';
import { errorMessage, needsPreview } from '@/lib/errors';
import { ReconnectButton } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { Dropdown, FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ReadOnlyCode } from '@/ui/ReadOnlyCode';
import { SearchField } from '@/ui/SearchField';
import { useFindShortcut } from '@/ui/useFindShortcut';
import { useWritePreview } from '@/writes/useWritePreview';
import { NewDbUserDialog, PasswordField } from './NewDbUserDialog';
import {
  READ_WRITE,
  filterUsers,
  formFromDetail,
  holds,
  isDirty,
  isMySQLKind,
  parseLimit,
  pickAccount,
  setPrivileges,
  toggleIn,
  toggleMySQLPrivilege,
  updateRequest,
  userLabel,
  type UserForm,
} from './userModel';

const PG_DB_PRIVILEGES = ['CONNECT', 'CREATE', 'TEMPORARY'];

// Tall enough for the statements, up to a screenful.
const previewHeight = (sql: string) => Math.min(320, Math.max(2, sql.split('\n').length) * 20 + 24);

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h3 className="text-2xs font-semibold tracking-wide text-fg-faint uppercase">{title}</h3>
      {children}
    </section>
  );
}

function Chip({ on, children, onClick, title }: { on: boolean; children: ReactNode; onClick: () => void; title?: string }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      title={title}
      onClick={onClick}
      className={cx(
        'rounded px-1.5 py-0.5 font-mono text-2xs ring-1 ring-inset transition-colors',
        on ? 'bg-accent/20 text-fg ring-accent/60' : 'bg-[var(--surface-chip)] text-fg-subtle ring-line-soft hover:text-fg',
      )}
    >
      {children}
    </button>
  );
}

function UserRow({ u, mysql, selected, onSelect }: { u: DBUser; mysql: boolean; selected: boolean; onSelect: () => void }) {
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

function MySQLGrant({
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
          <Chip key={p} on={holds(entry, p)} onClick={() => onChange(toggleMySQLPrivilege(entry, p, available))}>
            {p}
          </Chip>
        ))}
      </div>
      <div className="mt-2">
        <ToggleSwitch checked={entry.grantOption} onChange={(v) => onChange(entry.privileges ?? [], v)} label="WITH GRANT OPTION (can grant these privileges to others)" />
      </div>
    </div>
  );
}

export function UsersTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const session = useAppStore((s) => s.sessions[key]);
  const kind = session?.info.kind ?? '';
  const env = session?.info.env || 'local';
  const database = session?.database || tab.database || '';
  const mysql = isMySQLKind(kind);
  const connected = !!session;
  const noun = mysql ? 'user' : 'role';
  const store = useAppStore.getState;
  const writes = useWritePreview();

  const [list, setList] = useState<DBUser[]>([]);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState('');
  const [filter, setFilter] = useState('');
  const [showSystem, setShowSystem] = useState(false);
  const [selected, setSelected] = useState('');
  const [detail, setDetail] = useState<DBUserDetail | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [detailError, setDetailError] = useState('');
  const [form, setForm] = useState<UserForm | null>(null);
  const [showPassword, setShowPassword] = useState(false);
  const [addChoice, setAddChoice] = useState('');
  const [rawOpen, setRawOpen] = useState(false);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [preview, setPreview] = useState('');
  const [saving, setSaving] = useState(false);
  const [creating, setCreating] = useState(false);
  const filterRef = useRef<HTMLInputElement>(null);
  const selectedRef = useRef('');

  const loadDetail = useCallback(
    async (u: DBUser) => {
      setDetailLoading(true);
      setDetailError('');
      try {
        const d = await ClientService.GetDBUserDetail(key, database, u.name, u.host ?? '');
        if (selectedRef.current !== userLabel(u)) return;
        setDetail(d);
        setForm(formFromDetail(d));
        setShowPassword(false);
        setPreview('');
      } catch (err) {
        setDetail(null);
        setForm(null);
        setDetailError(errorMessage(err));
      } finally {
        setDetailLoading(false);
      }
    },
    [key, database],
  );

  const load = useCallback(
    async (wanted = '') => {
      if (!connected) return;
      setLoading(true);
      setListError('');
      try {
        const users = (await ClientService.ListDBUsers(key, database)) ?? [];
        setList(users);
        const pick = pickAccount(users, wanted, selectedRef.current);
        if (pick) {
          selectedRef.current = userLabel(pick);
          setSelected(selectedRef.current);
          await loadDetail(pick);
        } else {
          selectedRef.current = '';
          setSelected('');
          setDetail(null);
          setForm(null);
        }
      } catch (err) {
        setListError(errorMessage(err));
      } finally {
        setLoading(false);
      }
    },
    [key, database, connected, loadDetail],
  );

  useEffect(() => {
    void load();
  }, [load]);

  const dirty = isDirty(detail, form, kind);

  // Runs built SQL like any statement: a protected connection hands it to the write review.
  const run = useCallback(
    async (sql: string): Promise<boolean> => {
      try {
        const response = await ClientService.ExecuteQuery(key, database, sql);
        const failed = (response.results ?? []).find((r) => r.error);
        if (failed) throw new Error(failed.error);
        if (response.entryId) store().bumpChanges(key);
        return true;
      } catch (err) {
        if (!needsPreview(err)) throw err;
        const applied = await writes.review(key, database, { sql, changeSet: null });
        return !!applied;
      }
    },
    [key, database, store, writes],
  );

  const save = useCallback(async () => {
    if (!detail || !form || !dirty || saving) return;
    setSaving(true);
    const label = userLabel(detail.user);
    try {
      const sql = await ClientService.BuildUpdateUserSQL(key, database, updateRequest(detail, form));
      if (!sql.trim()) {
        store().toast('info', 'No changes to apply');
      } else if (await run(sql)) {
        store().toast('success', `Updated ${label}`);
        await load(label);
      }
    } catch (err) {
      store().toast('error', 'Could not update user', errorMessage(err));
    } finally {
      setSaving(false);
    }
  }, [detail, form, dirty, saving, key, database, run, load, store]);

  useEffect(() => {
    store().registerCommands(tab.id, { refresh: () => void load(), commit: () => void save(), pendingChanges: () => (dirty ? 1 : 0) });
    return () => store().unregisterCommands(tab.id);
  }, [store, tab.id, load, save, dirty]);

  useFindShortcut(active, filterRef);

  // The preview follows the form while it is open.
  useEffect(() => {
    if (!dirty) return setPreview('');
    if (!previewOpen || !detail || !form) return;
    let live = true;
    ClientService.BuildUpdateUserSQL(key, database, updateRequest(detail, form)).then(
      (sql) => live && setPreview(sql),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [dirty, previewOpen, detail, form, key, database]);

  const select = async (u: DBUser) => {
    const label = userLabel(u);
    if (label === selected) return;
    if (dirty) {
      const ok = await store().confirm({
        title: 'Discard unsaved user changes?',
        message: detail ? `You have unsaved changes to “${userLabel(detail.user)}”.` : 'You have unsaved changes.',
        confirmLabel: 'Discard',
        tone: 'danger',
      });
      if (!ok) return;
    }
    selectedRef.current = label;
    setSelected(label);
    await loadDetail(u);
  };

  const copySql = async () => {
    if (!detail || !form) return;
    try {
      const sql = await ClientService.BuildUpdateUserSQL(key, database, updateRequest(detail, form));
      if (!sql.trim()) return store().toast('info', 'No pending changes');
      await copyAndToast(sql, 'Copied SQL to clipboard');
    } catch (err) {
      store().toast('error', 'Could not generate SQL', errorMessage(err));
    }
  };

  const drop = async () => {
    if (!detail) return;
    const label = userLabel(detail.user);
    try {
      const sql = await ClientService.BuildDropUserSQL(key, database, detail.user.name, detail.user.host ?? '');
      const ok = await store().confirm({
        title: `Drop user “${label}”?`,
        message: 'This permanently removes the user account and revokes its access.',
        sql,
        dialect: kind || 'postgres',
        confirmLabel: 'Drop User',
        tone: 'danger',
        env,
      });
      if (!ok) return;
      setSaving(true);
      if (await run(sql)) {
        store().toast('info', `Dropped ${label}`);
        selectedRef.current = '';
        await load();
      }
    } catch (err) {
      store().toast('error', 'Could not drop user', errorMessage(err));
    } finally {
      setSaving(false);
    }
  };

  const shown = useMemo(() => filterUsers(list, filter, showSystem, selected), [list, filter, showSystem, selected]);
  const systemCount = list.filter((u) => u.isSystem).length;
  const patch = (p: Partial<UserForm>) => setForm((f) => (f ? { ...f, ...p } : f));
  const setGrant = (db: string, privileges: string[], grantOption?: boolean) =>
    setForm((f) => {
      if (!f) return f;
      let grants = setPrivileges(f.grants, db, privileges);
      if (grantOption !== undefined) grants = grants.map((g) => (g.database === db ? { ...g, grantOption } : g));
      return { ...f, grants };
    });

  if (!session) {
    return (
      <EmptyState icon={<Users className="size-5" />} title="Not connected" action={<ReconnectButton sessionKey={key} />}>
        Reconnect to manage database users and permissions.
      </EmptyState>
    );
  }

  const detailDatabases = detail?.databases ?? [];
  const addable = ['*', ...detailDatabases].filter((d) => !(form?.grants ?? []).some((g) => g.database === d));
  const available = detail?.availablePrivileges ?? [];
  const roles = (detail?.availableRoles ?? []).filter((r) => !r.startsWith('pg_') || form?.memberOf.includes(r));

  let pane: ReactNode;
  if (detailLoading && !detail) {
    pane = (
      <div className="flex h-full items-center justify-center">
        <LoadingSpinner className="size-5" />
      </div>
    );
  } else if (detailError) {
    pane = <div className="p-6 font-mono text-xs text-rose-400">{detailError}</div>;
  } else if (!detail || !form) {
    pane = (
      <EmptyState
        icon={<Users className="size-5" />}
        title={`Select a ${noun} to inspect`}
        action={
          <PushButton variant="primary" icon={<Plus className="size-3.5" />} onClick={() => setCreating(true)}>
            {`New ${mysql ? 'User' : 'Role'}`}
          </PushButton>
        }
      >
        View and edit passwords, account flags, role memberships, and database privileges.
      </EmptyState>
    );
  } else {
    const u = detail.user;
    pane = (
      <div className="flex h-full min-h-0 flex-col">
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
                <PushButton variant="ghost" onClick={() => setForm(formFromDetail(detail))}>
                  Reset
                </PushButton>
                <PushButton onClick={() => void copySql()}>Copy SQL</PushButton>
              </>
            )}
            <PushButton variant="primary" kbd="⌘S" disabled={!dirty} loading={saving} onClick={() => void save()}>
              Save Changes
            </PushButton>
            <IconButton label={`Drop ${userLabel(u)}`} size="sm" disabled={saving} onClick={() => void drop()}>
              <Trash2 className="size-3.5" />
            </IconButton>
          </span>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto">
          <div className="mx-auto flex max-w-3xl flex-col gap-6 px-6 py-5">
            <Section title="Credentials & Account">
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
                          <Chip key={r} on={form.memberOf.includes(r)} onClick={() => patch({ memberOf: toggleIn(form.memberOf, r) })}>
                            {r}
                          </Chip>
                        ))}
                      </div>
                    </div>
                  )}
                </>
              )}
            </Section>
            <Section title="Database Privileges">
              {mysql ? (
                <>
                  {addable.length > 0 && (
                    <div className="flex items-center gap-2">
                      <Dropdown aria-label="Add database grant" className="flex-1" value={addChoice} onChange={(e) => setAddChoice(e.target.value)}>
                        <option value="">Add database grant…</option>
                        {addable.map((d) => (
                          <option key={d} value={d}>
                            {d === '*' ? '* (All Databases)' : d}
                          </option>
                        ))}
                      </Dropdown>
                      <PushButton
                        disabled={!addChoice}
                        onClick={() => {
                          setGrant(addChoice, [...READ_WRITE]);
                          setAddChoice('');
                        }}
                      >
                        Grant
                      </PushButton>
                    </div>
                  )}
                  {form.grants.length === 0 && (
                    <div className="text-xs text-fg-subtle">
                      No database-level grants yet. Choose a database above (such as <span className="font-mono">{database || '*'}</span>) to grant
                      permissions.
                    </div>
                  )}
                  {form.grants.map((g) => (
                    <MySQLGrant key={g.database} entry={g} available={available} onChange={(p, opt) => setGrant(g.database, p, opt)} />
                  ))}
                  {(detail.rawGrants?.length ?? 0) > 0 && (
                    <div>
                      <button type="button" onClick={() => setRawOpen(!rawOpen)} className="flex items-center gap-1 text-xs text-fg-muted hover:text-fg">
                        <ChevronRight className={cx('size-3.5 transition-transform', rawOpen && 'rotate-90')} />
                        {`Raw SHOW GRANTS (${detail.rawGrants!.length})`}
                      </button>
                      {rawOpen && (
                        <pre className="mt-1.5 overflow-x-auto rounded-md bg-[var(--surface-well)] p-2 font-mono text-2xs text-fg-muted">{detail.rawGrants!.join('\n')}</pre>
                      )}
                    </div>
                  )}
                </>
              ) : (
                <>
                  {detailDatabases.map((db) => {
                    const entry = form.grants.find((g) => g.database === db);
                    return (
                      <div key={db} className="flex items-center gap-2" data-grant={db}>
                        <span className="w-40 truncate font-mono text-xs text-fg">{db}</span>
                        {PG_DB_PRIVILEGES.map((p) => (
                          <Chip key={p} on={holds(entry, p)} onClick={() => setGrant(db, toggleIn(entry?.privileges ?? [], p))}>
                            {p}
                          </Chip>
                        ))}
                      </div>
                    );
                  })}
                  <div className="rounded-lg bg-[var(--surface-well)] p-3 ring-1 ring-line-soft ring-inset">
                    <div className="mb-2 text-xs font-medium text-fg-muted">{`Quick schema grants on current database (${database})`}</div>
                    <div className="flex gap-2">
                      <div className="w-40 shrink-0">
                        <TextInput mono aria-label="Schema" value={form.schemaName} placeholder="public" onChange={(e) => patch({ schemaName: e.target.value })} />
                      </div>
                      <Dropdown aria-label="Schema grant" className="flex-1" value={form.schemaPreset} onChange={(e) => patch({ schemaPreset: e.target.value })}>
                        <option value="">No schema grant change</option>
                        <option value="readonly">Grant Read Only (USAGE + SELECT on all &amp; future tables)</option>
                        <option value="readwrite">Grant Read &amp; Write (SELECT/INSERT/UPDATE/DELETE + sequences)</option>
                        <option value="all">Grant Full Schema Privileges (ALL on schema, tables, sequences)</option>
                        <option value="revoke">Revoke All Privileges on Schema</option>
                      </Dropdown>
                    </div>
                  </div>
                </>
              )}
            </Section>
            {dirty && (
              <div>
                <button type="button" onClick={() => setPreviewOpen(!previewOpen)} className="flex items-center gap-1 text-xs text-fg-muted hover:text-fg">
                  <ChevronRight className={cx('size-3.5 transition-transform', previewOpen && 'rotate-90')} />
                  Preview SQL to execute
                </button>
                {previewOpen && (
                  <div className="mt-1.5" data-testid="users-sql-preview">
                    <ReadOnlyCode text={preview || '-- Computing SQL…'} dialect={kind} height={previewHeight(preview)} />
                  </div>
                )}
              </div>
            )}
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className="flex h-full min-h-0">
      <div className="flex w-[264px] shrink-0 flex-col border-r border-line-soft">
        <div className="flex h-10 shrink-0 items-center gap-2 px-3">
          <span className="text-sm font-semibold">{mysql ? 'Users' : 'Roles'}</span>
          <span className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs text-fg-subtle tabular-nums">{shown.length}</span>
          <span className="ml-auto flex items-center gap-1">
            <IconButton label={`Refresh (${keyLabel('⌘R')})`} size="sm" onClick={() => void load()}>
              <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
            </IconButton>
            <PushButton size="xs" variant="primary" icon={<Plus className="size-3" />} onClick={() => setCreating(true)}>
              New
            </PushButton>
          </span>
        </div>
        <div className="px-3 pb-2">
          <SearchField ref={filterRef} value={filter} onChange={setFilter} clearLabel="Clear filter" clearOnEscape placeholder={`Filter ${noun}s…`} />
          {systemCount > 0 && (
            <label className="mt-2 flex items-center gap-1.5 text-xs text-fg-subtle">
              <input type="checkbox" checked={showSystem} onChange={(e) => setShowSystem(e.target.checked)} />
              {`Show system ${noun}s (${systemCount})`}
            </label>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-2">
          {loading && list.length === 0 ? (
            <div className="flex justify-center py-6">
              <LoadingSpinner />
            </div>
          ) : listError ? (
            <div className="p-2 font-mono text-xs text-rose-400">{listError}</div>
          ) : shown.length === 0 ? (
            <div className="p-3 text-xs text-fg-subtle">{`No matching ${noun}s`}</div>
          ) : (
            shown.map((u) => <UserRow key={userLabel(u)} u={u} mysql={mysql} selected={userLabel(u) === selected} onSelect={() => void select(u)} />)
          )}
        </div>
      </div>
      <div className="min-w-0 flex-1">{pane}</div>
      {creating && (
        <NewDbUserDialog
          sessionKey={key}
          database={database}
          databases={detailDatabases.length ? detailDatabases : (session.databases ?? [])}
          mysql={mysql}
          onClose={() => setCreating(false)}
          run={run}
          onCreated={(label) => void load(label)}
        />
      )}
      {writes.modal}
    </div>
  );
}
