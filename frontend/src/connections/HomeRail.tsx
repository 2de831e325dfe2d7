import { Box, Folder, FolderPlus, Inbox, Layers } from 'lucide-react';
import type { MouseEvent, PointerEvent } from 'react';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { GroupRailItem } from './GroupRailItem';
import type { HomeView } from './homeModel';

export interface HomeCounts {
  all: number;
  active: number;
  ungrouped: number;
  folder: (name: string) => number;
}

// The left rail of the Connections home: the views, then the folders.
export function HomeRail({
  view,
  counts,
  containers,
  runtimeName,
  folders,
  dropTarget,
  reorderable,
  mark,
  onChoose,
  onNewFolder,
  onFolderMenu,
  onFolderPointerDown,
}: {
  view: HomeView;
  counts: HomeCounts;
  containers: number;
  runtimeName: string;
  folders: string[];
  dropTarget: string | null | undefined;
  reorderable: boolean;
  mark: (name: string) => 'before' | 'after' | null;
  onChoose: (v: HomeView) => void;
  onNewFolder: () => void;
  onFolderMenu: (e: MouseEvent, name: string) => void;
  onFolderPointerDown: (e: PointerEvent, name: string) => void;
}) {
  const isView = (v: HomeView) => v.kind === view.kind && (v.kind !== 'folder' || (view.kind === 'folder' && v.name === view.name));
  return (
    <aside className="flex w-[224px] shrink-0 flex-col gap-0.5 overflow-y-auto border-r border-line-soft bg-sidebar p-2">
      <GroupRailItem active={isView({ kind: 'all' })} icon={<Layers />} label="All Connections" count={counts.all} onClick={() => onChoose({ kind: 'all' })} />
      <GroupRailItem
        active={isView({ kind: 'active' })}
        icon={<span className={cx('size-2 rounded-full', counts.active > 0 ? 'bg-emerald-400' : 'bg-fg-faint/50')} />}
        label="Active"
        count={counts.active}
        onClick={() => onChoose({ kind: 'active' })}
      />
      <GroupRailItem
        active={isView({ kind: 'ungrouped' })}
        icon={<Inbox />}
        label="Ungrouped"
        count={counts.ungrouped}
        dropValue=""
        dropHighlight={dropTarget === ''}
        onClick={() => onChoose({ kind: 'ungrouped' })}
      />
      {(containers > 0 || view.kind === 'docker') && (
        <GroupRailItem active={isView({ kind: 'docker' })} icon={<Box />} label={runtimeName} count={containers} onClick={() => onChoose({ kind: 'docker' })} />
      )}
      <div className="mx-1 my-2 h-px bg-line-soft" />
      <div className="flex items-center px-2 pb-1">
        <span className="flex-1 text-2xs font-semibold tracking-wide text-fg-faint uppercase">Folders</span>
        <IconButton label="New Folder" size="sm" onClick={onNewFolder}>
          <FolderPlus className="size-3.5" />
        </IconButton>
      </div>
      <div data-folder-scope className="flex flex-col gap-0.5">
        {folders.map((name) => (
          <GroupRailItem
            key={name}
            active={isView({ kind: 'folder', name })}
            icon={<Folder />}
            label={name}
            count={counts.folder(name)}
            dropValue={name}
            dropHighlight={dropTarget === name}
            reorderable={reorderable}
            folderRow={name}
            mark={mark(name)}
            onClick={() => onChoose({ kind: 'folder', name })}
            onContextMenu={(e) => onFolderMenu(e, name)}
            onPointerDown={(e) => reorderable && e.button === 0 && onFolderPointerDown(e, name)}
          />
        ))}
      </div>
      {folders.length === 0 && <div className="px-2 py-1 text-xs text-fg-faint">Create folders to group connections by client, project, or environment.</div>}
    </aside>
  );
}
