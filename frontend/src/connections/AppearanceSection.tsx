import { ChevronRight } from 'lucide-react';
import { useState } from 'react';
import type { Connection } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { cx } from '@/ui/cx';
import { FormField, TextInput } from '@/ui/inputs';
import { ConnectionTile, tileColourChoices } from './ConnectionIcon';
import { ConnectionIconPicker } from './ConnectionIconPicker';
import { folderSuggestions } from './formModel';

const envOutline: Record<string, string> = {
  production: 'outline outline-2 outline-offset-2 outline-rose-500/70',
  staging: 'outline outline-2 outline-offset-2 outline-amber-400/70',
};

export function AppearanceSection({ conn, set, initiallyOpen }: { conn: Connection; set: (next: Connection) => void; initiallyOpen: boolean }) {
  const [open, setOpen] = useState(initiallyOpen);
  const [picker, setPicker] = useState(false);
  const folders = useAppStore((s) => s.folders);
  const connections = useAppStore((s) => s.connections);
  const suggestions = folderSuggestions(folders, connections);
  return (
    <div className="rounded-lg ring-1 ring-line-soft ring-inset">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="flex w-full items-center gap-2 px-2.5 py-2 text-left text-sm font-medium text-fg-muted hover:text-fg">
        <ChevronRight className={cx('size-3.5 transition-transform', open && 'rotate-90')} />
        <span className="flex-1">Appearance &amp; Organisation</span>
        {conn.groupName && <span className="truncate text-xs text-fg-subtle">{conn.groupName}</span>}
      </button>
      {open && (
        <div className="flex flex-col gap-3 border-t border-line-soft px-2.5 py-3">
          <div className="flex items-start gap-4">
            <div className="flex flex-col items-center gap-1">
              <button type="button" title="Change connection icon" aria-label="Change connection icon" onClick={() => setPicker(!picker)} className={cx('rounded-xl', envOutline[conn.env])}>
                <ConnectionTile engine={conn.kind} icon={conn.icon} color={conn.color} className="size-12 rounded-xl" />
              </button>
              <button type="button" onClick={() => setPicker(!picker)} className="text-2xs font-medium text-fg-subtle hover:text-fg">
                {picker ? 'Close' : 'Icon'}
              </button>
            </div>
            <div className="flex min-w-0 flex-1 flex-col gap-3">
              <FormField label="Folder">
                <TextInput list="brume-conn-groups" value={conn.groupName} placeholder="Optional (e.g. Client A, Production)" onChange={(e) => set({ ...conn, groupName: e.target.value })} />
                <datalist id="brume-conn-groups">
                  {suggestions.map((n) => (
                    <option key={n} value={n} />
                  ))}
                </datalist>
              </FormField>
              <div className="flex flex-col gap-1">
                <span className="text-xs font-medium text-fg-muted">Tile colour</span>
                <div className="flex items-center gap-2">
                  {tileColourChoices.map((c) => (
                    <button
                      key={c.value || 'default'}
                      type="button"
                      title={c.label}
                      aria-label={`Color ${c.label}`}
                      aria-pressed={conn.color === c.value}
                      onClick={() => set({ ...conn, color: c.value })}
                      className={cx('size-5 rounded-full', c.swatch, conn.color === c.value ? 'ring-2 ring-fg ring-offset-2 ring-offset-panel' : 'hover:scale-110')}
                    />
                  ))}
                </div>
              </div>
            </div>
          </div>
          {picker && <ConnectionIconPicker engine={conn.kind} value={conn.icon} onChange={(icon) => set({ ...conn, icon })} onDone={() => setPicker(false)} />}
        </div>
      )}
    </div>
  );
}
