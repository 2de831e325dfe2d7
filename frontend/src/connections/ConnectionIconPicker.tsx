import { useState } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { errorMessage, isCancelled } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EngineLogo } from '@/ui/EngineLogo';
import { engineTile } from '@/ui/badges';
import { connectionIconChoices, isImageIcon } from './ConnectionIcon';

export function ConnectionIconPicker({ engine, value, onChange, onDone }: { engine: string; value: string; onChange: (icon: string) => void; onDone: () => void }) {
  const [working, setWorking] = useState(false);
  const choose = (icon: string) => {
    onChange(icon);
    onDone();
  };
  const upload = async () => {
    setWorking(true);
    try {
      const url = await ConnectionService.PickConnectionIcon();
      if (url) choose(url);
    } catch (err) {
      if (!isCancelled(err)) useAppStore.getState().toast('error', 'Could not load icon image', errorMessage(err));
    } finally {
      setWorking(false);
    }
  };
  const cell = (selected: boolean) =>
    cx(
      'flex size-8 items-center justify-center rounded-md transition-colors hover:bg-hover',
      selected ? 'bg-accent/20 text-fg ring-1 ring-accent ring-inset' : 'text-fg-muted',
    );
  return (
    <div className="rounded-lg bg-[var(--surface-well)] p-2.5 ring-1 ring-line-soft ring-inset">
      <div className="mb-2 flex items-center gap-2">
        <span className="flex-1 text-xs font-medium text-fg-muted">Choose an icon or upload an image</span>
        <PushButton size="xs" loading={working} onClick={() => void upload()}>
          {isImageIcon(value) ? 'Replace Image…' : 'Upload Image…'}
        </PushButton>
        {value && (
          <PushButton size="xs" variant="ghost" onClick={() => choose('')}>
            Reset
          </PushButton>
        )}
      </div>
      <div className="grid grid-cols-9 gap-1">
        <button type="button" title="Default engine icon" aria-label="Default engine icon" className={cell(!value)} onClick={() => choose('')}>
          <EngineLogo engine={engine} className={cx('size-4', engineTile(engine).fg)} />
        </button>
        {connectionIconChoices.map((c) => (
          <button key={c.id} type="button" title={c.label} aria-label={c.label} className={cell(value === c.id)} onClick={() => choose(c.id)}>
            <c.Icon className="size-4" strokeWidth={1.85} />
          </button>
        ))}
      </div>
      <div className="mt-2 text-2xs text-fg-faint">PNG, JPG, WebP, GIF, or HEIC up to 5 MB — auto-resized to 128px.</div>
    </div>
  );
}
