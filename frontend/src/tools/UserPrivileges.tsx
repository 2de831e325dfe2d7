import { ChevronRight } from 'lucide-react';
import { useState } from 'react';
import type { DBUserDetail } from '@/api/gen/types';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown, TextInput } from '@/ui/inputs';
import { MySQLGrant } from './MySQLGrant';
import { PrivilegeChip } from './PrivilegeChip';
import { holds, READ_WRITE, toggleIn, type UserForm } from './userModel';

const PG_DB_PRIVILEGES = ['CONNECT', 'CREATE', 'TEMPORARY'];

interface Props {
  mysql: boolean;
  database: string;
  detail: DBUserDetail;
  form: UserForm;
  patch: (p: Partial<UserForm>) => void;
  setGrant: (db: string, privileges: string[], grantOption?: boolean) => void;
}

// The account's privileges: per database (MySQL: grants to add and edit, and the server's own
// SHOW GRANTS; PostgreSQL: database privileges and a quick schema grant).
export function UserPrivileges({ mysql, database, detail, form, patch, setGrant }: Props) {
  const [addChoice, setAddChoice] = useState('');
  const [rawOpen, setRawOpen] = useState(false);
  const detailDatabases = detail.databases ?? [];
  const addable = ['*', ...detailDatabases].filter((d) => !form.grants.some((g) => g.database === d));
  const available = detail.availablePrivileges ?? [];
  return (
    <>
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
                  <PrivilegeChip key={p} on={holds(entry, p)} onClick={() => setGrant(db, toggleIn(entry?.privileges ?? [], p))}>
                    {p}
                  </PrivilegeChip>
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
    </>
  );
}
