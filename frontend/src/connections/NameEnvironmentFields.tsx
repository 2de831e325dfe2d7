import { useEffect, useRef } from 'react';
import type { Connection } from '@/api/gen/types';
import { envTags } from '@/ui/badges';
import { cx } from '@/ui/cx';
import { FormField, SegmentedControl, TextInput } from '@/ui/inputs';

const environments = (['local', 'staging', 'production'] as const).map((k) => ({
  value: k,
  label: (
    <span className="inline-flex items-center gap-1.5">
      <span className={cx('size-1.5 rounded-full', envTags[k].dot)} />
      {envTags[k].label}
    </span>
  ),
}));

// The connection's name, focused when the form shows, and its environment.
export function NameEnvironmentFields({ conn, set }: { conn: Connection; set: (next: Connection) => void }) {
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const id = requestAnimationFrame(() => nameRef.current?.focus());
    return () => cancelAnimationFrame(id);
  }, []);
  return (
    <div className="grid grid-cols-[1fr_auto] items-end gap-3">
      <FormField label="Name">
        <TextInput ref={nameRef} value={conn.name} placeholder="Acme production" onChange={(e) => set({ ...conn, name: e.target.value })} />
      </FormField>
      <FormField label="Environment">
        <SegmentedControl value={conn.env || 'local'} onChange={(v) => set({ ...conn, env: v })} options={environments} />
      </FormField>
    </div>
  );
}
