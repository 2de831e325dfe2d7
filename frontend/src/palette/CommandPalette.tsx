import { Command } from 'cmdk';
import { Box, Clock, Container, Database, Eye, FileCode2, Server, SquareChevronRight, Star, Table2 } from 'lucide-react';
import { useEffect, useMemo, useRef } from 'react';
import { engineFamily } from '@/lib/engines';
import { keyLabel } from '@/lib/keys';
import { useAppStore } from '@/store/appStore';
import { envTag, StatusDot } from '@/ui/badges';
import { KeyHint } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { paletteGroups, type PaletteItem } from './paletteModel';
import { paletteScore } from './paletteSearch';

const icons = {
  table: Table2,
  view: Eye,
  star: Star,
  query: FileCode2,
  // Not the Command key's glyph, which this system's keyboards do not have.
  action: SquareChevronRight,
  service: Server,
  connection: Database,
  container: Container,
  tab: Clock,
};

function ItemIcon({ item }: { item: PaletteItem }) {
  if (item.status !== undefined) return <StatusDot status={item.status} className="mx-[3px]" />;
  if (item.env !== undefined) return <span className={cx('mx-[3px] size-2 shrink-0 rounded-full', envTag(item.env).dot)} />;
  const Icon = icons[item.icon] ?? Box;
  return <Icon className={cx('size-3.5 shrink-0', item.icon === 'star' ? 'text-amber-400' : 'text-fg-muted')} />;
}

function placeholder(): string {
  const s = useAppStore.getState();
  const sess = s.activeSessionKey ? s.sessions[s.activeSessionKey] : undefined;
  if (!sess) return 'Search services, connections, commands…';
  const family = engineFamily(sess.info.kind);
  if (family === 'keyvalue') return `Search commands in ${sess.info.name}, services, connections…`;
  return `Search ${family === 'document' ? 'collections' : 'tables'} in ${sess.info.name}, services, commands…`;
}

export function CommandPalette() {
  const state = useAppStore();
  const groups = useMemo(() => paletteGroups(state), [state]);
  const byId = useMemo(() => new Map(groups.flatMap((g) => g.items.map((i) => [i.id, i] as const))), [groups]);
  const inputRef = useRef<HTMLInputElement>(null);
  const close = () => useAppStore.getState().set({ paletteOpen: false });

  useEffect(() => {
    void useAppStore.getState().refreshDocker();
    inputRef.current?.focus();
  }, []);

  useEffect(() => {
    // Escape belongs to the palette while it is open: it sits above everything else.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const choose = (item: PaletteItem) => {
    close();
    item.run();
  };

  return (
    <div
      className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[1px]"
      data-testid="palette-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <Command
        label="Command palette"
        loop
        filter={(id, search) => {
          const item = byId.get(id);
          return item ? paletteScore(item, search) : 0;
        }}
        className="mx-auto mt-[12vh] flex max-h-[min(520px,70vh)] w-[600px] flex-col overflow-hidden rounded-xl border border-line bg-panel shadow-[var(--shadow-pop)]"
      >
        <div className="flex items-center gap-2 border-b border-line-soft px-3.5">
          <Command.Input
            ref={inputRef}
            placeholder={placeholder()}
            className="h-11 flex-1 bg-transparent text-[13px] text-fg outline-none placeholder:text-fg-faint"
          />
          <KeyHint>esc</KeyHint>
        </div>
        <Command.List className="min-h-0 flex-1 overflow-y-auto p-1.5 [&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:text-2xs [&_[cmdk-group-heading]]:font-semibold [&_[cmdk-group-heading]]:tracking-wide [&_[cmdk-group-heading]]:text-fg-faint [&_[cmdk-group-heading]]:uppercase">
          <Command.Empty className="px-3 py-8 text-center text-[13px] text-fg-muted">No results</Command.Empty>
          {groups.map((g) => (
            <Command.Group key={g.heading} heading={g.heading}>
              {g.items.map((item) => (
                <Command.Item
                  key={item.id}
                  value={item.id}
                  onSelect={() => choose(item)}
                  className="flex h-8 cursor-default items-center gap-2.5 rounded-md px-2 text-[13px] text-fg data-[selected=true]:bg-accent/15 data-[selected=true]:text-fg"
                >
                  <ItemIcon item={item} />
                  <span data-label className="min-w-0 flex-1 truncate">{item.label}</span>
                  {item.hint && <span className="max-w-[40%] shrink-0 truncate text-xs text-fg-faint">{item.hint}</span>}
                  {item.keys && <KeyHint>{keyLabel(item.keys)}</KeyHint>}
                </Command.Item>
              ))}
            </Command.Group>
          ))}
        </Command.List>
      </Command>
    </div>
  );
}
