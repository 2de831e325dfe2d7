import { ChevronRight, Folder, GripVertical, Inbox, Plus } from 'lucide-react';
import type { MouseEvent, PointerEvent, ReactNode } from 'react';
import type { Connection } from '@/api/gen/types';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import type { Section } from './homeModel';

// One section of the Connections home: a folder, Ungrouped, or the unlabelled flat list.
export function HomeSection({
  section: s,
  collapsed,
  onCollapse,
  selectMode,
  selected,
  onSelectAll,
  dropTarget,
  reorderable,
  mark,
  onFolderPointerDown,
  onFolderMenu,
  onNewConnection,
  card,
}: {
  section: Section;
  collapsed: boolean;
  onCollapse: () => void;
  selectMode: boolean;
  selected: Set<string>;
  onSelectAll: (ids: string[], on: boolean) => void;
  dropTarget: string | null | undefined;
  reorderable: boolean;
  mark: 'before' | 'after' | null;
  onFolderPointerDown: (e: PointerEvent, folder: string) => void;
  onFolderMenu: (e: MouseEvent, folder: string) => void;
  onNewConnection: (folder: string) => void;
  card: (c: Connection) => ReactNode;
}) {
  const folder = s.folder;
  const dropValue = folder ?? (s.id === 'ungrouped' ? '' : undefined);
  const ids = s.items.map((c) => c.id);
  const all = ids.length > 0 && ids.every((id) => selected.has(id));
  const some = ids.some((id) => selected.has(id));
  return (
    <section
      aria-label={s.label || 'Connections'}
      data-drop-folder={dropValue}
      className={cx('rounded-xl p-1', dropValue !== undefined && dropTarget === dropValue && 'bg-accent/10 ring-1 ring-accent/60 ring-inset')}
    >
      {s.label && (
        <div
          className="group relative flex h-8 items-center gap-1.5 px-1"
          data-folder-row={folder}
          onPointerDown={(e) => folder && reorderable && !selectMode && e.button === 0 && !(e.target as HTMLElement).closest('[data-no-drag],button') && onFolderPointerDown(e, folder)}
          onContextMenu={folder ? (e) => onFolderMenu(e, folder) : undefined}
        >
          {mark && <span className={cx('absolute right-1 left-1 h-0.5 rounded bg-accent', mark === 'before' ? 'top-0' : 'bottom-0')} />}
          {folder && reorderable && !selectMode && <GripVertical aria-hidden className="absolute -left-2 size-3 text-fg-faint opacity-0 group-hover:opacity-100" />}
          {selectMode && (
            <input
              type="checkbox"
              data-no-drag
              title={`${all ? 'Deselect' : 'Select'} all in ${s.label}`}
              aria-label={`${all ? 'Deselect' : 'Select'} all in ${s.label}`}
              checked={all}
              ref={(el) => {
                if (el) el.indeterminate = some && !all;
              }}
              onChange={() => onSelectAll(ids, !all)}
              className="size-3.5 accent-rose-500"
            />
          )}
          <button type="button" data-no-drag aria-expanded={!collapsed} onClick={onCollapse} className="flex min-w-0 items-center gap-1.5 rounded px-1 text-sm font-semibold text-fg-muted hover:text-fg">
            <ChevronRight className={cx('size-3.5 transition-transform', !collapsed && 'rotate-90')} />
            {folder ? <Folder className="size-3.5 text-fg-subtle" /> : <Inbox className="size-3.5 text-fg-subtle" />}
            <span className="truncate">{s.label}</span>
            <span className="text-xs font-normal text-fg-faint tabular-nums">{s.items.length}</span>
          </button>
          <span className="flex-1" />
          {folder && !selectMode && (
            <IconButton label={`New connection in ${s.label}`} size="sm" data-no-drag className="opacity-0 group-hover:opacity-100" onClick={() => onNewConnection(folder)}>
              <Plus className="size-3.5" />
            </IconButton>
          )}
        </div>
      )}
      {!collapsed &&
        (s.items.length ? (
          <div role="list" className="grid grid-cols-1 gap-2 xl:grid-cols-2">
            {s.items.map(card)}
          </div>
        ) : (
          <div className="rounded-lg border border-dashed border-line px-3 py-3 text-xs text-fg-subtle">
            Empty folder — drag a connection here or onto {s.label} in the sidebar, or click + to add one.
          </div>
        ))}
    </section>
  );
}
