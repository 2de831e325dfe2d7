import { Folder, Layers, Plus, RefreshCw, Search, ShieldCheck, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import * as ConnectionService from '@/api/gen/ConnectionService';
import * as EngineService from '@/api/gen/EngineService';
import type { Connection, ConnectionFolder } from '@/api/gen/types';
import { errorMessage } from '@/lib/errors';
import { useAppStore } from '@/store/appStore';
import { IconButton, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { isModalOpen } from '@/ui/ModalFrame';
import { PopupMenu, type PopupMenuEntry } from '@/ui/PopupMenu';
import { ConnectionCard } from './ConnectionCard';
import { ContainerBlock } from './ContainerBlock';
import { DeleteConnectionsDialog } from './DeleteConnectionsDialog';
import { FolderDialog, type FolderDialogMode } from './FolderDialog';
import { HomeSection } from './HomeSection';
import { HomeRail } from './HomeRail';
import { connectionMenu, folderMenu } from './homeMenus';
import {
  buildSections,
  folderNames as deriveFolderNames,
  plural,
  reorderedFolders,
  selectAll,
  selectableOrder,
  sessionKeyOf,
  toggleSelection,
  visibleConnections,
  visibleContainers,
  type HomeView,
} from './homeModel';
import { useHomeDrag } from './useHomeDrag';

const store = () => useAppStore.getState();
const isTextTarget = (el: EventTarget | null) => el instanceof HTMLElement && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));

export function ConnectionsHome({ active = true }: { active?: boolean }) {
  const connections = useAppStore((s) => s.connections);
  const folders = useAppStore((s) => s.folders);
  const containers = useAppStore((s) => s.dockerContainers);
  const runtime = useAppStore((s) => s.dockerRuntime);
  const dockerLoading = useAppStore((s) => s.dockerLoading);
  const sessions = useAppStore((s) => s.sessions);
  const connecting = useAppStore((s) => s.connecting);
  const booted = useAppStore((s) => s.booted);

  const [view, setView] = useState<HomeView>({ kind: 'all' });
  const [filter, setFilter] = useState('');
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ x: number; y: number; items: PopupMenuEntry[] } | null>(null);
  const [folderDialog, setFolderDialog] = useState<FolderDialogMode | null>(null);
  const [selectMode, setSelectMode] = useState(false);
  const [selection, setSelection] = useState<{ selected: Set<string>; anchor: string | null }>({ selected: new Set(), anchor: null });
  const [batch, setBatch] = useState<string[] | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);

  const open = (key: string) => !!sessions[key];
  const names = useMemo(() => deriveFolderNames(folders, connections), [folders, connections]);
  const filtering = filter.trim() !== '';
  const visible = visibleConnections(connections, view, filter, open);
  const shownContainers = visibleContainers(containers, view, filter, open);
  const sections = buildSections(view, filter, names, visible, shownContainers.length > 0);
  const order = selectableOrder(sections, collapsed);
  const existing = new Set(connections.map((c) => c.id));
  const selected = new Set([...selection.selected].filter((id) => existing.has(id)));
  const byId = new Map(connections.map((c) => [c.id, c]));
  const runtimeName = runtime || 'Docker';
  const canReorder = names.length >= 2;

  const counts = {
    all: connections.length,
    active: connections.filter((c) => open(sessionKeyOf(c))).length + Object.keys(sessions).filter((k) => k.startsWith('docker:')).length,
    ungrouped: connections.filter((c) => !c.groupName).length,
    folder: (name: string) => connections.filter((c) => c.groupName === name).length,
  };

  // ---- operations

  const refreshBoth = () => Promise.all([store().refreshConnections(), store().refreshFolders()]);

  const moveToFolder = async (id: string, folder: string) => {
    const c = byId.get(id);
    if (!c || c.groupName === folder) return;
    try {
      await ConnectionService.MoveConnectionToFolder(id, folder);
      await refreshBoth();
      store().toast('success', folder ? `Moved to ${folder}` : 'Removed from folder', c.name);
    } catch (err) {
      store().toast('error', 'Could not move connection', errorMessage(err));
    }
  };

  const reorder = async (dragged: string, target: string, before: boolean) => {
    const next = reorderedFolders(names, dragged, target, before);
    if (next === names) return;
    const created = new Map(folders.map((f) => [f.name, f.createdAt]));
    const optimistic: ConnectionFolder[] = next.map((name, i) => ({ name, sortOrder: i + 1, createdAt: created.get(name) ?? 0 }));
    store().set({ folders: optimistic });
    try {
      await ConnectionService.ReorderFolders(next);
    } catch (err) {
      store().toast('error', 'Could not save folder order', errorMessage(err));
      void store().refreshFolders();
    }
  };

  const drag = useHomeDrag({ onDropConnection: (id, folder) => void moveToFolder(id, folder), onReorder: (n, t, b) => void reorder(n, t, b) });

  const leaveSelectMode = () => {
    setSelectMode(false);
    setSelection({ selected: new Set(), anchor: null });
  };

  const toggle = (id: string, shift: boolean) => {
    setSelectMode(true);
    setSelection((sel) => toggleSelection({ selected: new Set([...sel.selected].filter((x) => existing.has(x))), anchor: sel.anchor }, id, shift, order));
  };

  const openOrConnect = (c: Connection) => {
    if (open(sessionKeyOf(c))) store().switchWorkspace(sessionKeyOf(c));
    else void store().connectSaved(c.id);
  };

  const newConnection = (folder?: string) => store().set({ modal: folder ? { type: 'connection', draft: { groupName: folder } } : { type: 'connection' } });

  const deleteOne = async (c: Connection) => {
    const ok = await store().confirm({
      title: `Delete “${c.name}”?`,
      message: 'The saved connection, its stored credentials, and its change history will be removed.',
      confirmLabel: 'Delete',
      tone: 'danger',
    });
    if (!ok) return;
    try {
      await ConnectionService.DeleteConnection(c.id);
      void store().disconnect(sessionKeyOf(c), true);
      store().forgetWorkspace(sessionKeyOf(c));
      await store().refreshConnections();
      store().toast('info', `Deleted ${c.name}`);
    } catch (err) {
      store().toast('error', 'Delete failed', errorMessage(err));
    }
  };

  const deleteFolder = async (name: string) => {
    const n = counts.folder(name);
    const ok = await store().confirm({
      title: `Delete folder “${name}”?`,
      message: n > 0 ? `${plural(n, 'connection')} inside will be moved to Ungrouped (nothing is deleted).` : 'The empty folder will be removed.',
      confirmLabel: 'Delete Folder',
      tone: 'danger',
    });
    if (!ok) return;
    try {
      await ConnectionService.DeleteFolder(name);
      await refreshBoth();
      if (view.kind === 'folder' && view.name === name) setView({ kind: 'all' });
      store().toast('info', `Deleted folder “${name}”`);
    } catch (err) {
      store().toast('error', 'Could not delete folder', errorMessage(err));
    }
  };

  const onDeleted = (ids: string[]) => {
    for (const id of ids) {
      void store().disconnect(`conn:${id}`, true);
      store().forgetWorkspace(`conn:${id}`);
    }
    setBatch(null);
    leaveSelectMode();
    void store().refreshConnections();
    store().toast('info', ids.length === 1 ? 'Deleted 1 connection' : `Deleted ${ids.length} connections`);
  };

  // ---- menus

  const showMenu = (e: MouseEvent, items: PopupMenuEntry[]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const cardMenu = (e: MouseEvent, c: Connection) =>
    showMenu(
      e,
      connectionMenu(c, {
        open: open(sessionKeyOf(c)),
        folders: names,
        selectMode,
        selected: selected.has(c.id),
        selectedCount: selected.size,
        openOrConnect: () => openOrConnect(c),
        newWindow: () => void EngineService.NewWindow(sessionKeyOf(c)).catch((err) => store().toast('error', 'Could not open window', errorMessage(err))),
        edit: () => store().set({ modal: { type: 'connection', id: c.id } }),
        move: (f) => void moveToFolder(c.id, f),
        newFolder: () => setFolderDialog({ mode: 'create' }),
        disconnect: () => void store().disconnect(sessionKeyOf(c)),
        deleteSelected: () => setBatch([...selected]),
        toggleSelect: () => toggle(c.id, false),
        remove: () => void deleteOne(c),
      }),
    );

  const folderContextMenu = (e: MouseEvent, name: string) =>
    showMenu(
      e,
      folderMenu(counts.folder(name), {
        newConnection: () => newConnection(name),
        selectAll: () => {
          setSelectMode(true);
          setSelection({ selected: new Set(connections.filter((c) => c.groupName === name).map((c) => c.id)), anchor: null });
        },
        rename: () => setFolderDialog({ mode: 'rename', oldName: name }),
        remove: () => void deleteFolder(name),
      }),
    );

  // ---- keyboard

  const keyState = useRef({ selectMode, selected, order, blocked: false });
  keyState.current = { selectMode, selected, order, blocked: batch !== null || folderDialog !== null };
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      const k = keyState.current;
      if (k.blocked || isModalOpen()) return;
      const mod = e.metaKey || e.ctrlKey;
      if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        filterRef.current?.focus();
        filterRef.current?.select();
        return;
      }
      if (!k.selectMode || isTextTarget(e.target)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        leaveSelectMode();
      } else if (mod && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        setSelection({ selected: new Set(k.order), anchor: null });
      } else if ((e.key === 'Backspace' || e.key === 'Delete') && k.selected.size > 0) {
        e.preventDefault();
        setBatch([...k.selected]);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active]);

  // ---- rendering

  const titles = { all: 'All Connections', active: 'Active Connections', ungrouped: 'Ungrouped', docker: runtimeName };
  const title = view.kind === 'folder' ? view.name : titles[view.kind];
  const headerCount = view.kind === 'docker' ? shownContainers.length : view.kind === 'active' ? visible.length + shownContainers.length : visible.length;
  const choose = (v: HomeView) => {
    if (drag.suppressClick.current) return;
    setView(v);
    if (v.kind === 'docker') void store().refreshDocker();
  };
  const dropTarget = drag.connDrag?.target;
  const markFor = (name: string) => (drag.folderDrag?.mark?.target === name ? (drag.folderDrag.mark.before ? 'before' : 'after') : null);
  const collapse = (id: string) =>
    setCollapsed((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const card = (c: Connection) => (
    <ConnectionCard
      key={c.id}
      conn={c}
      open={open(sessionKeyOf(c))}
      connecting={!!connecting[sessionKeyOf(c)]}
      selectMode={selectMode}
      selected={selected.has(c.id)}
      showFolder={filtering && view.kind !== 'folder'}
      onPointerDown={(e) => {
        if (e.button !== 0 || selectMode || e.metaKey || e.ctrlKey || (e.target as HTMLElement).closest('button')) return;
        drag.startConnection(e, c.id, c.name);
      }}
      onClick={(e) => {
        if (drag.suppressClick.current || (e.target as HTMLElement).closest('button')) return;
        if (selectMode || e.metaKey || e.ctrlKey) toggle(c.id, e.shiftKey);
      }}
      onDoubleClick={() => !selectMode && !drag.suppressClick.current && openOrConnect(c)}
      onContextMenu={(e) => cardMenu(e, c)}
      onConnect={() => void store().connectSaved(c.id)}
      onOpen={() => store().switchWorkspace(sessionKeyOf(c))}
      onDisconnect={() => void store().disconnect(sessionKeyOf(c))}
      onEdit={() => store().set({ modal: { type: 'connection', id: c.id } })}
    />
  );

  const body = () => {
    if (view.kind === 'docker' && shownContainers.length === 0) {
      return filtering ? (
        <EmptyState title="No matching containers" action={<PushButton onClick={() => setFilter('')}>Clear Filter</PushButton>}>
          Try a different search term or clear the filter.
        </EmptyState>
      ) : (
        <EmptyState title={`No running ${runtimeName} databases`} action={<PushButton onClick={() => void store().refreshDocker()}>Refresh</PushButton>}>
          Start a PostgreSQL, MySQL, MariaDB, MongoDB, or Redis container with a published port and click Refresh.
        </EmptyState>
      );
    }
    if (booted && connections.length === 0 && shownContainers.length === 0) {
      return (
        <EmptyState
          icon={<Layers className="size-5" />}
          title="No saved connections yet"
          action={
            <div className="flex flex-col items-center gap-2">
              <PushButton variant="primary" kbd="⇧⌘N" onClick={() => newConnection()}>
                New Connection
              </PushButton>
              <div className="flex items-center gap-2">
                <PushButton kbd="⇧⌘I" onClick={() => store().set({ modal: { type: 'import-app' } })}>
                  Import from TablePlus / TablePro
                </PushButton>
                <PushButton variant="ghost" kbd="⇧⌘U" onClick={() => store().set({ modal: { type: 'import-url' } })}>
                  Import from URL
                </PushButton>
              </div>
            </div>
          }
        >
          Add remote PostgreSQL, MySQL, MariaDB, MongoDB, Redis or SQLite connections, or import your existing connections in one click.
        </EmptyState>
      );
    }
    if (sections.length === 0 && shownContainers.length === 0 && (view.kind !== 'all' || filtering)) {
      if (filtering)
        return (
          <EmptyState title="No matching connections" action={<PushButton onClick={() => setFilter('')}>Clear Filter</PushButton>}>
            Try a different search term or clear the filter.
          </EmptyState>
        );
      if (view.kind === 'active') return <EmptyState title="No active connections">Connect to any saved database and it will appear in the left rail while active.</EmptyState>;
      if (view.kind === 'folder')
        return (
          <EmptyState
            title={`“${view.name}” is empty`}
            action={
              <PushButton variant="primary" onClick={() => newConnection(view.name)}>
                New Connection in {view.name}
              </PushButton>
            }
          >
            Drag any connection onto this folder in the sidebar, or create a new one here.
          </EmptyState>
        );
      return <EmptyState title="No ungrouped connections">Try switching folders or adding a new connection.</EmptyState>;
    }
    return (
      <div className="flex flex-col gap-3 p-4">
        {shownContainers.length > 0 && !selectMode && (
          <ContainerBlock
            containers={shownContainers}
            withHeader={view.kind !== 'docker'}
            collapsed={collapsed.has('__docker')}
            onCollapse={() => collapse('__docker')}
            showMenu={showMenu}
          />
        )}
        {sections.map((s) => (
          <HomeSection
            key={s.id}
            section={s}
            collapsed={collapsed.has(s.id)}
            onCollapse={() => collapse(s.id)}
            selectMode={selectMode}
            selected={selected}
            onSelectAll={(ids, on) =>
              setSelection((sel) => {
                const next = new Set(sel.selected);
                for (const id of ids) {
                  if (on) next.add(id);
                  else next.delete(id);
                }
                return { selected: next, anchor: sel.anchor };
              })
            }
            dropTarget={dropTarget}
            reorderable={canReorder}
            mark={s.folder ? markFor(s.folder) : null}
            onFolderPointerDown={(e, folder) => drag.startFolder(e, folder)}
            onFolderMenu={folderContextMenu}
            onNewConnection={newConnection}
            card={card}
          />
        ))}
      </div>
    );
  };

  return (
    <div className="flex h-full min-h-0 bg-panel" data-screen="connections-home">
      <HomeRail
        view={view}
        counts={counts}
        containers={containers.length}
        runtimeName={runtimeName}
        folders={names}
        dropTarget={dropTarget}
        reorderable={canReorder}
        mark={markFor}
        onChoose={choose}
        onNewFolder={() => setFolderDialog({ mode: 'create' })}
        onFolderMenu={folderContextMenu}
        onFolderPointerDown={(e, name) => drag.startFolder(e, name)}
      />

      <main className="flex min-w-0 flex-1 flex-col">
        <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-line-soft px-4 py-2.5">
          <h1 className="truncate text-lg font-semibold">{title}</h1>
          <span className="rounded-full bg-[var(--surface-chip)] px-1.5 text-xs text-fg-subtle tabular-nums">{headerCount}</span>
          <div className="relative ml-2 w-56">
            <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-fg-faint" />
            <input
              ref={filterRef}
              value={filter}
              aria-label="Filter connections"
              placeholder="Filter connections…"
              spellCheck={false}
              onChange={(e) => setFilter(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  e.preventDefault();
                  setFilter('');
                }
              }}
              className="h-7 w-full rounded-md bg-[var(--surface-input)] pr-7 pl-7 text-sm ring-1 ring-[var(--border-input)] outline-none ring-inset placeholder:text-fg-subtle focus:ring-2 focus:ring-accent/70"
            />
            {filter && (
              <button
                type="button"
                aria-label="Clear filter"
                onClick={() => {
                  setFilter('');
                  filterRef.current?.focus();
                }}
                className="absolute top-1/2 right-1.5 -translate-y-1/2 rounded p-0.5 text-fg-faint hover:text-fg"
              >
                <X className="size-3" />
              </button>
            )}
          </div>
          <span className="flex-1" />
          {selectMode ? (
            <>
              <span className="text-sm text-fg-muted">{selected.size ? `${selected.size} selected` : 'Select connections'}</span>
              {order.length > 0 && (
                <PushButton size="sm" variant="ghost" onClick={() => setSelection((s) => ({ selected: selectAll(selected, order), anchor: s.anchor }))}>
                  {order.every((id) => selected.has(id)) ? 'Deselect All' : 'Select All'}
                </PushButton>
              )}
              <PushButton size="sm" disabled={!selected.size} onClick={() => store().set({ modal: { type: 'backup-connections', mode: 'export', connectionIds: [...selected] } })}>
                {selected.size ? `Export (${selected.size})…` : 'Export…'}
              </PushButton>
              <PushButton size="sm" variant="danger" disabled={!selected.size} onClick={() => setBatch([...selected])}>
                {selected.size ? `Delete (${selected.size})…` : 'Delete…'}
              </PushButton>
              <PushButton size="sm" variant="primary" onClick={leaveSelectMode}>
                Done
              </PushButton>
            </>
          ) : (
            <>
              {view.kind === 'docker' ? (
                <PushButton size="sm" icon={<RefreshCw className={cx('size-3.5', dockerLoading && 'animate-spin')} />} onClick={() => void store().refreshDocker()}>
                  Refresh
                </PushButton>
              ) : (
                connections.length > 0 && (
                  <PushButton size="sm" variant="ghost" onClick={() => setSelectMode(true)}>
                    Select
                  </PushButton>
                )
              )}
              <PushButton size="sm" onClick={() => store().set({ modal: { type: 'import-app' } })}>
                Import from App…
              </PushButton>
              <PushButton size="sm" onClick={() => store().set({ modal: { type: 'import-url' } })}>
                Import URL
              </PushButton>
              <IconButton
                label="Encrypted Backup & Restore"
                onClick={(e) => {
                  const r = e.currentTarget.getBoundingClientRect();
                  setMenu({
                    x: r.left,
                    y: r.bottom + 4,
                    items: [
                      { label: 'Export Encrypted Backup…', disabled: connections.length === 0, onSelect: () => store().set({ modal: { type: 'backup-connections', mode: 'export' } }) },
                      { label: 'Restore Connections Backup…', onSelect: () => store().set({ modal: { type: 'backup-connections', mode: 'import' } }) },
                    ],
                  });
                }}
              >
                <ShieldCheck className="size-4" />
              </IconButton>
              <PushButton size="sm" variant="primary" icon={<Plus className="size-3.5" />} onClick={() => newConnection(view.kind === 'folder' ? view.name : undefined)}>
                New Connection
              </PushButton>
            </>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto">{body()}</div>
      </main>

      {drag.connDrag && (
        <div className="pointer-events-none fixed z-[80] rounded-md bg-accent-strong px-2 py-1 text-xs font-medium text-white shadow-lg" style={{ left: drag.connDrag.x + 12, top: drag.connDrag.y + 12 }}>
          {drag.connDrag.name}
        </div>
      )}
      {drag.folderDrag && (
        <div className="pointer-events-none fixed z-[80] flex items-center gap-1 rounded-md bg-raised px-2 py-1 text-xs font-medium shadow-lg" style={{ left: drag.folderDrag.x + 12, top: drag.folderDrag.y + 12 }}>
          <Folder className="size-3" />
          {drag.folderDrag.name}
        </div>
      )}
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
      {folderDialog && (
        <FolderDialog
          state={folderDialog}
          onClose={() => setFolderDialog(null)}
          onDone={(name) => {
            if (folderDialog.mode === 'create') setView({ kind: 'folder', name });
            else if (view.kind === 'folder' && view.name === folderDialog.oldName) setView({ kind: 'folder', name });
          }}
        />
      )}
      {batch && (
        <DeleteConnectionsDialog
          connections={batch.map((id) => byId.get(id)).filter((c): c is Connection => !!c)}
          activeKeys={new Set(Object.keys(sessions))}
          onRemoveFromBatch={(id) => {
            setBatch((b) => b && b.filter((x) => x !== id));
            setSelection((s) => ({ selected: new Set([...s.selected].filter((x) => x !== id)), anchor: s.anchor }));
          }}
          onClose={() => setBatch(null)}
          onDeleted={onDeleted}
        />
      )}
    </div>
  );
}
