import { X } from 'lucide-react';
import { useState } from 'react';
import type { RedisKeyDetail } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { TextInput } from '@/ui/inputs';
import { closeOnEscape } from './closeOnEscape';
import type { Change } from './RedisCollectionEditors';
import { expiryCommand, ttlText } from './redisModel';

// The key's time to live, set, changed or removed in place.
export function KeyTtlField({ keyName: key, detail, saving, change }: { keyName: string; detail: RedisKeyDetail; saving: boolean; change: Change }) {
  const [open, setOpen] = useState(false);
  const [expiry, setExpiry] = useState('');
  const expires = detail.ttlMs > 0;
  // The TTL as loaded: an expiry set, removed or lengthened since refuses the change.
  const ttlExpect = () => [{ read: ['PTTL', key], value: String(detail.ttlMs) }];

  const setTtl = () => {
    const next = expiryCommand(key, expiry);
    if (!next) {
      useAppStore.getState().toast('error', 'Invalid TTL', 'Enter a positive number of seconds, or leave blank for no expiry.');
      return;
    }
    change([next.command], next.message, () => setOpen(false), ttlExpect());
  };

  if (!open) {
    return (
      <button
        type="button"
        title="Click to edit TTL"
        onClick={() => {
          setExpiry(expires ? String(Math.ceil(detail.ttlMs / 1000)) : '');
          setOpen(true);
        }}
        className={cx('rounded px-1.5 py-0.5 font-mono tabular-nums hover:bg-hover', expires ? 'text-amber-400 light:text-amber-700' : 'text-fg-muted')}
      >
        TTL: {ttlText(detail.ttlMs)}
      </button>
    );
  }
  return (
    <form
      className="flex items-center gap-1.5"
      onSubmit={(e) => {
        e.preventDefault();
        setTtl();
      }}
    >
      <div className="w-24">
        <TextInput
          autoFocus
          mono
          aria-label="TTL seconds"
          placeholder="seconds"
          value={expiry}
          onChange={(e) => setExpiry(e.target.value.replace(/[^\d-]/g, ''))}
          onKeyDown={closeOnEscape(() => setOpen(false))}
        />
      </div>
      <PushButton type="submit" variant="primary" size="xs" loading={saving}>
        Set
      </PushButton>
      {expires && (
        <PushButton size="xs" onClick={() => change([['PERSIST', key]], 'Removed expiry', () => setOpen(false), ttlExpect())}>
          Persist
        </PushButton>
      )}
      <IconButton label="Cancel" size="sm" onClick={() => setOpen(false)}>
        <X className="size-3.5" />
      </IconButton>
    </form>
  );
}
