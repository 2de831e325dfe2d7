import { ChevronRight, Eye, EyeOff, ShieldCheck } from 'lucide-react';
import { useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { Connection, TLSConfig } from '@/api/gen/types';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { Dropdown, FormField, TextInput, ToggleSwitch } from '@/ui/inputs';
import { paramValue, withoutParam, withParam } from './connectionUrl';
import { digitsOnly, hasCertificate, portValue, tlsOn, withAuthSource, withMongoOptions, withSrv } from './formModel';
import { PathField, pickPath } from './PathField';

type Props = { conn: Connection; set: (next: Connection) => void };

export function PasswordInput({ value, onChange, placeholder, label }: { value: string; onChange: (v: string) => void; placeholder: string; label?: string }) {
  const [visible, setVisible] = useState(false);
  return (
    <div className="relative">
      <TextInput type={visible && value ? 'text' : 'password'} aria-label={label} value={value} placeholder={placeholder} className="pr-8" onChange={(e) => onChange(e.target.value)} />
      {value && (
        <span className="absolute top-0.5 right-0.5">
          <IconButton label={visible ? 'Hide password' : 'Show password'} size="sm" onClick={() => setVisible(!visible)}>
            {visible ? <EyeOff className="size-3.5" /> : <Eye className="size-3.5" />}
          </IconButton>
        </span>
      )}
    </div>
  );
}

export function ServerFields({ conn, set }: Props) {
  const mongo = conn.kind === 'mongodb';
  const redis = conn.kind === 'redis';
  const srv = mongo && conn.srv;
  const field = (patch: Partial<Connection>) => set({ ...conn, ...patch });
  return (
    <div className="flex flex-col gap-3">
      <div className="grid grid-cols-[1fr_110px] gap-3">
        <FormField label={srv ? 'Cluster host' : 'Host'} className={srv ? 'col-span-2' : undefined}>
          <TextInput value={conn.host} placeholder={srv ? 'cluster0.example.mongodb.net' : 'db.example.com'} onChange={(e) => field({ host: e.target.value })} />
        </FormField>
        {!srv && (
          <FormField label="Port">
            <TextInput mono inputMode="numeric" value={conn.port ? String(conn.port) : ''} onChange={(e) => field({ port: portValue(e.target.value) })} />
          </FormField>
        )}
      </div>
      <div className="grid grid-cols-2 gap-3">
        <FormField label={redis ? 'ACL User' : 'User'}>
          <TextInput value={conn.user} placeholder={conn.kind === 'postgres' ? 'postgres' : mongo || redis ? 'optional' : 'root'} onChange={(e) => field({ user: e.target.value })} />
        </FormField>
        <FormField label="Password">
          <PasswordInput label="Password" value={conn.password} placeholder="Not set — enter password" onChange={(password) => field({ password })} />
        </FormField>
      </div>
      {mongo && <MongoFields conn={conn} set={set} />}
      {redis && <RedisFields conn={conn} set={set} />}
      {!mongo && !redis && (
        <div className="grid grid-cols-2 gap-3">
          <FormField label="Database">
            <TextInput value={conn.database} placeholder={conn.kind === 'postgres' ? 'postgres' : 'optional'} onChange={(e) => field({ database: e.target.value })} />
          </FormField>
          <FormField label="SSL">
            <Dropdown value={conn.sslMode || 'prefer'} onChange={(e) => field({ sslMode: e.target.value })}>
              <option value="disable">Disable</option>
              <option value="prefer">Prefer</option>
              <option value="require">Require</option>
              <option value="verify-ca">Verify CA</option>
              <option value="verify-full">Verify full</option>
            </Dropdown>
          </FormField>
        </div>
      )}
      {conn.sslMode !== 'disable' && <TlsSection conn={conn} set={set} />}
    </div>
  );
}

function MongoFields({ conn, set }: Props) {
  return (
    <>
      <div className="grid grid-cols-2 gap-3">
        <FormField label="Database">
          <TextInput value={conn.database} placeholder="test" onChange={(e) => set({ ...conn, database: e.target.value })} />
        </FormField>
        <FormField label="Auth source">
          <TextInput value={paramValue(conn.params, 'authSource')} placeholder="admin" onChange={(e) => set(withAuthSource(conn, e.target.value))} />
        </FormField>
      </div>
      <FormField label="Options">
        <TextInput mono value={withoutParam(conn.params, 'authSource')} placeholder="replicaSet=rs0&readPreference=secondaryPreferred" onChange={(e) => set(withMongoOptions(conn, e.target.value))} />
      </FormField>
      <div className="flex flex-wrap items-center gap-5">
        <ToggleSwitch label="TLS" checked={tlsOn(conn.sslMode)} onChange={(on) => set({ ...conn, sslMode: on ? 'require' : 'disable' })} />
        <ToggleSwitch label="DNS seed list (mongodb+srv)" checked={conn.srv} onChange={(on) => set(withSrv(conn, on))} />
      </div>
      {conn.srv && conn.ssh.enabled && (
        <div className="text-xs text-fg-subtle">Over SSH, Brume connects directly to the cluster host instead of looking up its seed list.</div>
      )}
    </>
  );
}

function RedisFields({ conn, set }: Props) {
  return (
    <>
      <div className="grid grid-cols-2 gap-3">
        <FormField label="Database index">
          <TextInput mono inputMode="numeric" value={conn.database} placeholder="0" onChange={(e) => set({ ...conn, database: digitsOnly(e.target.value) })} />
        </FormField>
        <FormField label="Key tree separator">
          <TextInput mono value={paramValue(conn.params, 'separator')} placeholder=":" onChange={(e) => set({ ...conn, params: withParam(conn.params, 'separator', e.target.value) })} />
        </FormField>
      </div>
      <ToggleSwitch label="TLS (rediss://)" checked={tlsOn(conn.sslMode)} onChange={(on) => set({ ...conn, sslMode: on ? 'require' : 'disable' })} />
    </>
  );
}

const certFields: { key: keyof TLSConfig; label: string; title: string; placeholder: string }[] = [
  { key: 'caCertPath', label: 'CA Certificate (.pem / .crt)', title: 'Choose CA Certificate', placeholder: '/path/to/ca-bundle.pem' },
  { key: 'clientCertPath', label: 'Client Certificate (optional mTLS)', title: 'Choose Client Certificate', placeholder: '/path/to/client-cert.pem' },
  { key: 'clientKeyPath', label: 'Client Private Key (optional mTLS)', title: 'Choose Client Private Key', placeholder: '/path/to/client-key.pem' },
];

export function TlsSection({ conn, set, initiallyOpen }: Props & { initiallyOpen?: boolean }) {
  const [open, setOpen] = useState(initiallyOpen ?? hasCertificate(conn));
  const configured = hasCertificate(conn);
  const setPath = (key: keyof TLSConfig, path: string) => set({ ...conn, tls: { ...conn.tls, [key]: path } });
  return (
    <div className="rounded-lg ring-1 ring-line-soft ring-inset">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="flex w-full items-center gap-2 px-2.5 py-2 text-left text-sm font-medium text-fg-muted hover:text-fg">
        <ChevronRight className={cx('size-3.5 transition-transform', open && 'rotate-90')} />
        <ShieldCheck className={cx('size-3.5', configured ? 'text-emerald-400' : 'text-fg-subtle')} />
        <span className="flex-1">Custom TLS Certificates</span>
        {configured && <span className="rounded bg-emerald-500/15 px-1.5 text-2xs font-semibold text-emerald-400 light:text-emerald-700">Configured</span>}
      </button>
      {open && (
        <div className="flex flex-col gap-2.5 border-t border-line-soft px-2.5 py-2.5">
          {certFields.map((f) => (
            <FormField key={f.key} label={f.label}>
              <PathField
                value={conn.tls[f.key] ?? ''}
                inputLabel={f.label}
                placeholder={f.placeholder}
                clearLabel={`Clear ${f.label}`}
                browseLabel={f.title}
                onChange={(p) => setPath(f.key, p)}
                onBrowse={() => void pickPath(() => ConnectionService.PickCertFile(f.title), (p) => setPath(f.key, p))}
              />
            </FormField>
          ))}
        </div>
      )}
    </div>
  );
}
