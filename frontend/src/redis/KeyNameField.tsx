import { Copy, Pencil, X } from 'lucide-react';
import { useState } from 'react';
import { copyText } from '@/lib/clipboard';
import { useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { TextInput } from '@/ui/inputs';
import { closeOnEscape } from './closeOnEscape';
import type { Change } from './RedisCollectionEditors';

// The key's name, copied or renamed in place; a rename retitles the tab.
export function KeyNameField({ keyName, tabId, saving, change }: { keyName: string; tabId: string; saving: boolean; change: Change }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const store = useAppStore.getState;

  const rename = () => {
    const next = name.trim();
    if (!next || next === keyName) {
      setOpen(false);
      return;
    }
    change([['RENAME', keyName, next]], `Renamed to ${next}`, () => {
      setOpen(false);
      store().updateTab(tabId, { table: next, title: next });
    });
  };

  if (open) {
    return (
      <form
        className="flex min-w-0 flex-1 items-center gap-1.5"
        onSubmit={(e) => {
          e.preventDefault();
          rename();
        }}
      >
        <div className="min-w-0 flex-1">
          <TextInput autoFocus mono aria-label="New key name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={closeOnEscape(() => setOpen(false))} />
        </div>
        <PushButton type="submit" variant="primary" size="xs" loading={saving}>
          Rename
        </PushButton>
        <IconButton label="Cancel" size="sm" onClick={() => setOpen(false)}>
          <X className="size-3.5" />
        </IconButton>
      </form>
    );
  }
  return (
    <div className="flex min-w-0 flex-1 items-center gap-0.5">
      <span title={keyName} className="min-w-0 truncate font-mono text-sm font-medium">
        {keyName}
      </span>
      <IconButton
        label="Copy Key Name"
        size="sm"
        onClick={async () => {
          if (await copyText(keyName)) store().toast('success', 'Copied key name');
        }}
      >
        <Copy className="size-3" />
      </IconButton>
      <IconButton
        label="Rename Key"
        size="sm"
        onClick={() => {
          setName(keyName);
          setOpen(true);
        }}
      >
        <Pencil className="size-3" />
      </IconButton>
    </div>
  );
}
