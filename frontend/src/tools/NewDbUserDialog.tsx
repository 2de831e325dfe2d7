import { Copy, Eye, EyeOff, Wand2 } from 'lucide-react';
import { useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import { copyAndToast } from '@/grid/gridClipboard';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown, FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { generatePassword } from './userModel';

const HOST_PRESETS = ['%', 'localhost', '127.0.0.1', '172.%'];

// Runs built SQL on the session; false when the write review was closed.
export type RunSql = (sql: string) => Promise<boolean>;

export function PasswordField({
  id,
  value,
  onChange,
  placeholder,
  visible,
  onVisible,
}: {
  id?: string;
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
  visible: boolean;
  onVisible: (v: boolean) => void;
}) {
  const copy = async () => {
    await copyAndToast(value, 'Copied password');
  };
  return (
    <div className="flex items-center gap-1.5">
      <div className="relative flex-1">
        <TextInput id={id} mono type={visible ? 'text' : 'password'} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} className="pr-8" />
        {value && (
          <button
            type="button"
            aria-label={visible ? 'Hide password' : 'Show password'}
            onClick={() => onVisible(!visible)}
            className="absolute top-1/2 right-1.5 -translate-y-1/2 text-fg-subtle hover:text-fg"
          >
            {visible ? <EyeOff className="size-3.5" /> : <Eye className="size-3.5" />}
          </button>
        )}
      </div>
      <PushButton
        icon={<Wand2 className="size-3.5" />}
        onClick={() => {
          onChange(generatePassword());
          onVisible(true);
        }}
      >
        Generate
      </PushButton>
      {value && (
        <IconButton label="Copy password" size="sm" onClick={() => void copy()}>
          <Copy className="size-3.5" />
        </IconButton>
      )}
    </div>
  );
}

export function NewDbUserDialog({
  sessionKey,
  database,
  databases,
  mysql,
  onClose,
  run,
  onCreated,
}: {
  sessionKey: string;
  database: string;
  databases: string[];
  mysql: boolean;
  onClose: () => void;
  run: RunSql;
  onCreated: (label: string) => void;
}) {
  const [name, setName] = useState('');
  const [host, setHost] = useState('%');
  const [password, setPassword] = useState('');
  const [visible, setVisible] = useState(false);
  const [canLogin, setCanLogin] = useState(true);
  const [createDb, setCreateDb] = useState(false);
  const [superuser, setSuperuser] = useState(false);
  const [preset, setPreset] = useState('readwrite');
  const [target, setTarget] = useState(database || (mysql ? '*' : ''));
  const [creating, setCreating] = useState(false);

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || creating) return;
    setCreating(true);
    const store = useAppStore.getState();
    const accountHost = mysql ? host.trim() || '%' : '';
    try {
      const sql = await ClientService.BuildCreateUserSQL(sessionKey, database, {
        name: trimmed,
        host: accountHost,
        password,
        canLogin: mysql ? true : canLogin,
        superuser: mysql ? false : superuser,
        createDb: mysql ? false : createDb,
        createRole: false,
        replication: false,
        bypassRls: false,
        connLimit: -1,
        preset,
        database: target,
      });
      if (!(await run(sql))) {
        setCreating(false);
        return;
      }
      const label = mysql ? `${trimmed}@${accountHost}` : trimmed;
      store.toast('success', `Created ${label}`);
      onClose();
      onCreated(label);
    } catch (err) {
      store.toast('error', 'Could not create user', errorMessage(err));
      setCreating(false);
    }
  };

  const noun = mysql ? 'User' : 'Role';
  return (
    <ModalFrame
      open
      onClose={() => !creating && onClose()}
      width={480}
      title={mysql ? 'New Database User' : 'New PostgreSQL Role'}
      subtitle={mysql ? 'Create a MySQL/MariaDB user and optionally grant starter permissions.' : 'Create a PostgreSQL role with login credentials and starter grants.'}
      footer={
        <>
          <PushButton variant="ghost" disabled={creating} onClick={onClose}>
            Cancel
          </PushButton>
          <PushButton variant="primary" loading={creating} disabled={!name.trim()} onClick={() => void create()}>
            {`Create ${noun}`}
          </PushButton>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <FormField label={mysql ? 'Username' : 'Role name'}>
          <TextInput
            autoFocus
            mono
            aria-label={mysql ? 'Username' : 'Role name'}
            value={name}
            placeholder={mysql ? 'app_user' : 'app_reader'}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void create()}
          />
        </FormField>
        {mysql && (
          <FormField label="Host">
            <TextInput mono aria-label="Host" value={host} placeholder="%" onChange={(e) => setHost(e.target.value)} />
            <div className="mt-1.5 flex items-center gap-1.5 text-xs text-fg-subtle">
              Host presets:
              {HOST_PRESETS.map((h) => (
                <button
                  key={h}
                  type="button"
                  onClick={() => setHost(h)}
                  className={cx(
                    'rounded px-1.5 py-0.5 font-mono text-2xs ring-1 ring-inset',
                    host === h ? 'bg-accent/15 text-fg ring-accent/60' : 'bg-[var(--surface-chip)] ring-line-soft hover:text-fg',
                  )}
                >
                  {h}
                </button>
              ))}
            </div>
          </FormField>
        )}
        <FormField label="Password">
          <PasswordField value={password} onChange={setPassword} placeholder="Enter or generate password" visible={visible} onVisible={setVisible} />
        </FormField>
        {!mysql && (
          <div className="flex flex-wrap gap-x-5 gap-y-2">
            <ToggleSwitch checked={canLogin} onChange={setCanLogin} label="Can Login" />
            <ToggleSwitch checked={createDb} onChange={setCreateDb} label="Create DB" />
            <ToggleSwitch checked={superuser} onChange={setSuperuser} label="Superuser" />
          </div>
        )}
        <div className="grid grid-cols-2 gap-3">
          <FormField label="Starter permissions">
            <Dropdown aria-label="Starter permissions" value={preset} onChange={(e) => setPreset(e.target.value)}>
              <option value="">None (configure later)</option>
              <option value="readonly">Read Only</option>
              <option value="readwrite">Read &amp; Write</option>
              <option value="all">Full Access</option>
            </Dropdown>
          </FormField>
          {preset && (
            <FormField label="Target database">
              <Dropdown aria-label="Target database" value={target} onChange={(e) => setTarget(e.target.value)}>
                {mysql && <option value="*">* (All Databases)</option>}
                {!mysql && !target && <option value="" />}
                {databases.map((d) => (
                  <option key={d} value={d}>
                    {d}
                  </option>
                ))}
              </Dropdown>
            </FormField>
          )}
        </div>
      </div>
    </ModalFrame>
  );
}
