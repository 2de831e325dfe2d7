import { useState } from 'react';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { Dropdown, FormField, TextInput } from '@/ui/inputs';
import { ModalFrame } from '@/ui/ModalFrame';
import { useWritePreview } from '@/writes/useWritePreview';
import { newKeyCommands, type NewKeyType } from './redisModel';
import { useRedisWrite } from './useRedisWrite';

const types: { value: NewKeyType; label: string }[] = [
  { value: 'string', label: 'String' },
  { value: 'hash', label: 'Hash' },
  { value: 'list', label: 'List' },
  { value: 'set', label: 'Set' },
  { value: 'zset', label: 'Sorted Set' },
  { value: 'stream', label: 'Stream' },
];

const area =
  'w-full resize-y rounded-md bg-[var(--surface-input)] px-2 py-1.5 font-mono text-sm text-fg ring-1 ring-[var(--border-input)] ring-inset outline-none placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70';

export function NewRedisKeyDialog({
  sessionKey,
  database,
  onClose,
  onCreated,
}: {
  sessionKey: string;
  database: string;
  onClose: () => void;
  onCreated: (key: string) => void;
}) {
  const [type, setType] = useState<NewKeyType>('string');
  const [key, setKey] = useState('');
  const [value, setValue] = useState('');
  const [field, setField] = useState('field');
  const [score, setScore] = useState('1');
  const [ttl, setTtl] = useState('');
  const [busy, setBusy] = useState(false);
  const { reviewRedis, modal } = useWritePreview();
  const send = useRedisWrite(sessionKey, database, reviewRedis);

  const create = async () => {
    const name = key.trim();
    if (!name || busy) return;
    setBusy(true);
    try {
      const done = await send(newKeyCommands({ type, key: name, value, field, score, ttl }));
      if (!done) return;
      useAppStore.getState().toast('success', 'Key created', name);
      onCreated(name);
    } catch (err) {
      useAppStore.getState().toast('error', 'Could not create key', errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <ModalFrame
        open
        width={460}
        onClose={() => !busy && onClose()}
        title="New Redis Key"
        footer={
          <>
            <PushButton onClick={onClose} disabled={busy}>
              Cancel
            </PushButton>
            <PushButton variant="primary" loading={busy} disabled={!key.trim()} onClick={() => void create()}>
              Create Key
            </PushButton>
          </>
        }
      >
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <div className="flex gap-2">
            <FormField label="Key" className="min-w-0 flex-1">
              <TextInput autoFocus mono aria-label="Key" value={key} placeholder="user:100:profile" onChange={(e) => setKey(e.target.value)} />
            </FormField>
            <FormField label="Type" className="w-[130px] shrink-0">
              <Dropdown aria-label="Type" value={type} onChange={(e) => setType(e.target.value as NewKeyType)}>
                {types.map((t) => (
                  <option key={t.value} value={t.value}>
                    {t.label}
                  </option>
                ))}
              </Dropdown>
            </FormField>
          </div>
          {(type === 'hash' || type === 'stream') && (
            <FormField label="Initial field">
              <TextInput mono aria-label="Initial field" value={field} placeholder="field" onChange={(e) => setField(e.target.value)} />
            </FormField>
          )}
          {type === 'zset' && (
            <FormField label="Initial score">
              <TextInput mono aria-label="Initial score" value={score} placeholder="1" onChange={(e) => setScore(e.target.value)} />
            </FormField>
          )}
          <FormField label={type === 'set' || type === 'zset' ? 'Initial member' : 'Initial value'}>
            <textarea
              rows={4}
              spellCheck={false}
              aria-label={type === 'set' || type === 'zset' ? 'Initial member' : 'Initial value'}
              value={value}
              placeholder="value"
              onChange={(e) => setValue(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
                  e.preventDefault();
                  void create();
                }
              }}
              className={area}
            />
          </FormField>
          <FormField label="TTL (seconds, optional)" hint="Leave blank for no expiry.">
            <TextInput
              mono
              inputMode="numeric"
              aria-label="TTL (seconds, optional)"
              value={ttl}
              placeholder="No expiry"
              onChange={(e) => setTtl(e.target.value.replace(/\D/g, ''))}
            />
          </FormField>
          <button type="submit" hidden />
        </form>
      </ModalFrame>
      {modal}
    </>
  );
}
