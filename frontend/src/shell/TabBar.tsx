import { ChevronDown, Columns2, History, PanelLeft, Plus, Search, SquareTerminal } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { isFixedWorkspace } from '@/lib/constants';
import { keyLabel } from '@/lib/keys';
import { splitShown, tabsOf, useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { useWorkspaceLabel } from '@/store/workspaceLabel';
import { EnvBadge } from '@/ui/badges';
import { IconButton, KeyHint } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { PopupMenu, type PopupMenuEntry } from '@/ui/PopupMenu';
import { collidingTableNames, databaseKinds, TabIcon, tabLabel } from './tabModel';
import { TabChip } from './TabChip';

function BrumeGlyph() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden className="size-4 text-accent" fill="currentColor">
      <path d="M4 7.5C4 5.6 7.6 4 12 4s8 1.6 8 3.5S16.4 11 12 11 4 9.4 4 7.5zm0 4.2c1.6 1.3 4.6 2 8 2s6.4-.7 8-2v2.6c0 1.9-3.6 3.5-8 3.5s-8-1.6-8-3.5v-2.6zm0 5.4c1.6 1.3 4.6 2 8 2s6.4-.7 8-2v.4C20 19.4 16.4 21 12 21s-8-1.6-8-3.5v-.4z" />
    </svg>
  );
}

export function TabBar() {
  const s = useAppStore(
    useShallow((st) => ({
      workspace: st.workspace,
      tabs: st.tabs,
      activeTabId: st.activeTabId,
      splitTabId: st.splitTabId,
      focusedPane: st.focusedPane,
      sidebarOpen: st.sidebarOpen,
      consoleOpen: st.consoleOpen,
      historyOpen: st.historyOpen,
      unread: st.sqlLogUnreadErrors,
      session: st.sessions[st.workspace],
    })),
  );
  const label = useWorkspaceLabel(s.workspace);
  const [menu, setMenu] = useState<{ x: number; y: number; items: PopupMenuEntry[] } | null>(null);
  const stripRef = useRef<HTMLDivElement>(null);
  const fixed = isFixedWorkspace(s.workspace);
  const own = fixed ? [] : tabsOf(s.tabs, s.workspace);
  const live = !!s.session;
  const redis = (s.session?.info.kind ?? label?.engine) === 'redis';
  const split = splitShown(s);
  const shownActive = split && s.focusedPane === 'secondary' ? s.splitTabId : s.activeTabId;
  const databases = new Set(own.filter((t) => databaseKinds.has(String(t.kind)) && t.database !== undefined).map((t) => t.database));
  const showDatabase = databases.size > 1;
  const colliding = collidingTableNames(own);
  const production = !fixed && (s.session?.info.env ?? label?.env) === 'production';
  const store = useAppStore.getState;

  // Tabs wider than the strip: a menu of every tab, since the strip scrolls without a bar.
  const [overflowing, setOverflowing] = useState(false);
  useEffect(() => {
    const el = stripRef.current;
    if (!el) return;
    const measure = () => setOverflowing(el.scrollWidth > el.clientWidth + 1);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [own.length]);
  const allTabsMenu = (e: MouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const a = store();
    setMenu({
      x: r.left,
      y: r.bottom + 4,
      items: own.map((t) => ({
        label: tabLabel(t, colliding.has(t.table ?? '')),
        icon: <TabIcon kind={String(t.kind)} className={cx('size-3.5', t.id === shownActive ? 'text-accent' : 'text-fg-faint')} />,
        onSelect: () => a.activateTab(t.id),
      })),
    });
  };

  useEffect(() => {
    const chips = stripRef.current?.querySelectorAll<HTMLElement>('[data-tab-id]') ?? [];
    const el = [...chips].find((c) => c.dataset.tabId === shownActive);
    el?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [shownActive, own.length]);

  const chipMenu = (e: MouseEvent, tab: WorkspaceTab) => {
    const a = store();
    const at = own.findIndex((t) => t.id === tab.id);
    const others = own.filter((t) => t.id !== tab.id).map((t) => t.id);
    const right = own.slice(at + 1).map((t) => t.id);
    const isSplit = split && s.splitTabId === tab.id;
    setMenu({
      x: e.clientX,
      y: e.clientY,
      items: [
        { label: isSplit ? 'Close Split Pane' : 'Open in Split Pane', shortcut: '⌘\\', onSelect: () => a.toggleSplit(tab.id) },
        'separator',
        { label: 'Close Tab', shortcut: tab.id === s.activeTabId ? '⌘W' : undefined, onSelect: () => void a.closeTab(tab.id) },
        { label: 'Close Other Tabs', disabled: others.length === 0, onSelect: () => void a.closeTabs(others) },
        { label: 'Close Tabs to the Right', disabled: right.length === 0, onSelect: () => void a.closeTabs(right) },
        'separator',
        { label: 'Close All Tabs', danger: true, onSelect: () => void a.closeTabs(own.map((t) => t.id)) },
      ],
    });
  };

  const stripMenu = (e: MouseEvent) => {
    if (e.target !== e.currentTarget || own.length === 0) return;
    e.preventDefault();
    const a = store();
    const items: PopupMenuEntry[] = [];
    if (live) {
      items.push({ label: redis ? 'New Console' : 'New Query Tab', shortcut: '⌘T', onSelect: () => a.openQuery(s.workspace) }, 'separator');
    }
    items.push({ label: 'Close All Tabs', danger: true, onSelect: () => void a.closeTabs(own.map((t) => t.id)) });
    setMenu({ x: e.clientX, y: e.clientY, items });
  };

  const newTabLabel = `${redis ? 'New Console' : 'New Query Tab'} (${keyLabel('⌘T')})`;
  const splitLabel = `${split ? 'Close Split Pane' : 'Split Pane'} (${keyLabel('⌘\\')})`;
  const consoleLabel = `${s.consoleOpen ? 'Hide SQL Console' : 'SQL Console'} (${keyLabel('⌘J')})`;

  return (
    <header
      className={cx(
        'flex h-11 shrink-0 items-center gap-2 border-b border-line-soft px-2',
        // One background class only: two of equal weight resolve by their order in the built CSS.
        production ? 'bg-[color-mix(in_srgb,var(--color-canvas)_95%,var(--color-production))]' : 'bg-canvas',
      )}
    >
      {!fixed && (
        <div className="flex shrink-0 items-center gap-2">
          <IconButton
            label={`${s.sidebarOpen ? 'Hide Sidebar' : 'Show Sidebar'} (${keyLabel('⌘B')})`}
            active={s.sidebarOpen}
            onClick={() => store().set({ sidebarOpen: !s.sidebarOpen })}
          >
            <PanelLeft className="size-4" />
          </IconButton>
          {!s.sidebarOpen && label && (
            <div className="flex max-w-[200px] min-w-0 items-center gap-1.5">
              <span className="truncate text-sm font-medium">{label.name}</span>
              <EnvBadge env={label.env} />
            </div>
          )}
        </div>
      )}
      <div
        ref={stripRef}
        role="tablist"
        onContextMenu={stripMenu}
        className="no-scrollbar flex min-w-0 flex-1 items-center gap-1 overflow-x-auto"
      >
        {fixed ? (
          <div className="flex items-center gap-2 pl-1.5 text-sm font-semibold text-fg">
            <BrumeGlyph />
            {s.workspace === 'home' ? 'Local Services' : 'Connections'}
          </div>
        ) : (
          <>
            {own.map((t) => (
              <TabChip
                key={t.id}
                tab={t}
                active={t.id === shownActive}
                inSplit={split && (t.id === s.splitTabId || t.id === s.activeTabId)}
                showDatabase={showDatabase && databaseKinds.has(String(t.kind))}
                showSchema={t.kind === 'table' && colliding.has(t.table ?? '')}
                onContextMenu={chipMenu}
              />
            ))}
            <IconButton label={newTabLabel} size="sm" disabled={!live} onClick={() => store().openQuery(s.workspace)}>
              <Plus className="size-3.5" />
            </IconButton>
          </>
        )}
      </div>
      {overflowing && !fixed && (
        <IconButton label="All Tabs" size="sm" onClick={allTabsMenu}>
          <ChevronDown className="size-3.5" />
        </IconButton>
      )}
      <button
        type="button"
        onClick={() => store().set({ paletteOpen: true })}
        className="flex h-7 w-[220px] shrink-0 items-center gap-2 rounded-md bg-[var(--surface-chip)] px-2 text-sm text-fg-subtle ring-1 ring-line-soft ring-inset hover:bg-[var(--surface-chip-hover)] hover:text-fg-muted"
      >
        <Search className="size-3.5" />
        <span className="flex-1 truncate text-left">Search or jump to…</span>
        <KeyHint>{'⌘K'}</KeyHint>
      </button>
      <div className="flex shrink-0 items-center gap-0.5">
        {live && (
          <IconButton label={splitLabel} active={split} onClick={() => store().toggleSplit()}>
            <Columns2 className="size-4" />
          </IconButton>
        )}
        <IconButton
          label={consoleLabel}
          active={s.consoleOpen}
          onClick={() => store().set(s.consoleOpen ? { consoleOpen: false } : { consoleOpen: true, sqlLogUnreadErrors: 0 })}
        >
          <SquareTerminal className="size-4" />
          {!s.consoleOpen && s.unread > 0 && <span className="absolute top-1 right-1 size-1.5 rounded-full bg-rose-500" />}
        </IconButton>
        <IconButton label={`Query History (${keyLabel('⌘Y')})`} active={s.historyOpen} onClick={() => store().set({ historyOpen: !s.historyOpen })}>
          <History className="size-4" />
        </IconButton>
      </div>
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
    </header>
  );
}

export function ProductionBar() {
  const production = useAppStore((st) => {
    if (isFixedWorkspace(st.workspace)) return false;
    const env = st.sessions[st.workspace]?.info.env ?? st.connections.find((c) => `conn:${c.id}` === st.workspace)?.env;
    return env === 'production';
  });
  if (!production) return null;
  return <div role="presentation" data-production-bar="" className="h-[3px] shrink-0 bg-production" />;
}
