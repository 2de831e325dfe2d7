import { Cable, Monitor, Moon, Plus, Server, Sun } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';
import * as ConnectionService from '@/api/gen/ConnectionService';
import * as EngineService from '@/api/gen/EngineService';
import { toggleGridDensity, useGridDensity } from '@/lib/gridDensity';
import { errorMessage } from '@/lib/errors';
import { keyLabel } from '@/lib/keys';
import { cycleTheme, setTheme, themeLabels, useThemePreference } from '@/lib/theme';
import { railWorkspaces } from '@/lib/workspace';
import { useAppStore } from '@/store/appStore';
import { cx } from '@/ui/cx';
import { PopupMenu, type PopupMenuEntry } from '@/ui/PopupMenu';
import { railEntry, reorderIds, reorderRail, type RailEntry } from './railModel';
import { RailTile } from './RailTile';

interface Tip {
  top: number;
  left: number;
  title: string;
  detail: { text: string; tone?: 'rose' | 'amber' | 'sky' }[];
  hint?: string;
}

interface Menu {
  x: number;
  y: number;
  items: PopupMenuEntry[];
}

interface Drag {
  key: string;
  startY: number;
  active: boolean;
  drop: { key: string; after: boolean } | null;
}

const DRAG_THRESHOLD = 5;

function FixedButton({
  label,
  current,
  onClick,
  onHover,
  children,
}: {
  label: string;
  current: boolean;
  onClick: () => void;
  onHover: (el: HTMLElement) => void;
  children: ReactNode;
}) {
  return (
    <div className="group/slot relative flex w-full justify-center">
      <span
        className={cx(
          'absolute top-1/2 left-0 w-[3px] -translate-y-1/2 rounded-r bg-fg transition-all',
          current ? 'h-5' : 'h-0 group-hover/slot:h-2 group-hover/slot:opacity-50',
        )}
      />
      <button
        type="button"
        aria-label={label}
        aria-current={current || undefined}
        onClick={onClick}
        onMouseEnter={(e) => onHover(e.currentTarget)}
        className={cx(
          'flex size-9 items-center justify-center transition-[border-radius,background,color] duration-150 outline-none focus-visible:ring-2 focus-visible:ring-accent/60',
          current ? 'rounded-[10px] bg-raised text-fg shadow-[var(--shadow-btn)]' : 'rounded-full text-fg-subtle hover:rounded-[10px] hover:bg-hover hover:text-fg',
        )}
      >
        {children}
      </button>
    </div>
  );
}

export function WorkspaceRail() {
  const s = useAppStore(
    useShallow((st) => ({
      workspace: st.workspace,
      instances: st.instances,
      connections: st.connections,
      dockerContainers: st.dockerContainers,
      dockerRuntime: st.dockerRuntime,
      sessions: st.sessions,
      connecting: st.connecting,
      busyInstances: st.busyInstances,
      railOrder: st.railOrder,
    })),
  );
  const keys = railWorkspaces(s);
  const entries = keys.map((k) => railEntry(s, k)).filter((e): e is RailEntry => !!e);
  const pref = useThemePreference();
  const density = useGridDensity();
  const [tip, setTip] = useState<Tip | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const suppressClick = useRef(false);
  const tileRefs = useRef(new Map<string, HTMLButtonElement>());

  const showTip = (el: HTMLElement, t: Omit<Tip, 'top' | 'left'>) => {
    if (dragRef.current?.active) return;
    const r = el.getBoundingClientRect();
    setTip({ ...t, top: r.top + r.height / 2, left: r.right + 10 });
  };

  const store = useAppStore.getState;
  const running = s.instances.filter((i) => i.status === 'running').length;
  const activeConns = s.connections.filter((c) => s.sessions[`conn:${c.id}`]).length;

  const copyLaravel = async (id: string, name?: string) => {
    try {
      await EngineService.CopyLaravelEnv(id);
      store().toast('success', 'Copied Laravel .env block', name);
    } catch (err) {
      store().toast('error', 'Copy failed', errorMessage(err));
    }
  };

  const openWindow = (key: string) => EngineService.NewWindow(key).catch(() => {});

  const contextItems = (e: RailEntry): PopupMenuEntry[] => {
    const a = store();
    const live = !!a.sessions[e.key];
    if (e.kind === 'instance') {
      const inst = a.instances.find((i) => i.id === e.id);
      const isRunning = inst?.status === 'running';
      const items: PopupMenuEntry[] = [
        isRunning
          ? { label: 'Open Query Tab', onSelect: () => void a.openInstance(e.id) }
          : { label: 'Start & Open', onSelect: () => void a.openInstance(e.id) },
        { label: 'Open in New Window', onSelect: () => void openWindow(e.key) },
        isRunning
          ? { label: 'Stop Service', onSelect: () => void a.stopInstance(e.id) }
          : { label: 'Start Service', onSelect: () => void a.startInstance(e.id) },
        { label: 'Copy Laravel .env', onSelect: () => void copyLaravel(e.id, inst?.name) },
        'separator',
      ];
      if (live) items.push({ label: 'Disconnect', onSelect: () => void a.disconnect(e.key) });
      items.push({ label: 'Show in Services', onSelect: () => a.openServices(e.id) });
      return items;
    }
    if (e.kind === 'conn') {
      const items: PopupMenuEntry[] = [
        live
          ? { label: 'Open Query Tab', onSelect: () => a.openQuery(e.key) }
          : { label: 'Connect', onSelect: () => void a.connectSaved(e.id) },
        { label: 'Open in New Window', onSelect: () => void openWindow(e.key) },
        { label: 'Edit…', onSelect: () => a.set({ modal: { type: 'connection', id: e.id } }) },
      ];
      if (live) items.push('separator', { label: 'Disconnect', onSelect: () => void a.disconnect(e.key) });
      return items;
    }
    const items: PopupMenuEntry[] = [
      live
        ? { label: 'Open Query Tab', onSelect: () => a.openQuery(e.key) }
        : { label: 'Connect', onSelect: () => void a.connectDocker(e.id) },
      { label: 'Save Connection…', onSelect: () => void a.saveDockerConnection(e.id) },
    ];
    if (live) items.push('separator', { label: 'Disconnect', onSelect: () => void a.disconnect(e.key) });
    return items;
  };

  // Drop position: before or after the tile whose vertical centre is nearest.
  const dropAt = useCallback((y: number, dragged: string) => {
    let best: { key: string; after: boolean; dist: number } | null = null;
    for (const [key, el] of tileRefs.current) {
      const r = el.getBoundingClientRect();
      const mid = r.top + r.height / 2;
      const dist = Math.abs(y - mid);
      if (!best || dist < best.dist) best = { key, after: y > mid, dist };
    }
    if (!best || best.key === dragged) return null;
    return { key: best.key, after: best.after };
  }, []);

  useEffect(() => {
    if (!drag) return;
    const onMove = (ev: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.active && Math.abs(ev.clientY - d.startY) < DRAG_THRESHOLD) return;
      const next = { ...d, active: true, drop: dropAt(ev.clientY, d.key) };
      dragRef.current = next;
      setDrag(next);
      setTip(null);
    };
    const onUp = () => {
      const d = dragRef.current;
      dragRef.current = null;
      setDrag(null);
      if (!d || !d.active) return;
      suppressClick.current = true;
      requestAnimationFrame(() => (suppressClick.current = false));
      if (d.drop) finishDrop(d.key, d.drop.key, d.drop.after);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
    };
    // The listeners live for one drag.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const finishDrop = (dragged: string, target: string, after: boolean) => {
    const a = store();
    const displayed = railWorkspaces(a);
    a.setRailOrder(reorderRail(displayed, a.railOrder, dragged, target, after));
    if (dragged.startsWith('conn:') && target.startsWith('conn:')) {
      const ids = reorderIds(
        a.connections.map((c) => c.id),
        dragged.slice(5),
        target.slice(5),
        after,
      );
      const byId = new Map(a.connections.map((c) => [c.id, c]));
      a.set({ connections: ids.map((id, i) => ({ ...byId.get(id)!, sortOrder: i + 1 })) });
      ConnectionService.ReorderConnections(ids).catch((err) => a.toast('error', 'Could not save order', errorMessage(err)));
    }
  };

  const themeIcon = pref === 'light' ? <Sun className="size-4" /> : pref === 'system' ? <Monitor className="size-4" /> : <Moon className="size-4" />;

  return (
    <nav
      aria-label="Workspaces"
      onMouseLeave={() => setTip(null)}
      onMouseDown={() => setTip(null)}
      className={cx('flex w-[60px] shrink-0 flex-col items-center gap-2 bg-rail py-2.5', drag?.active && 'cursor-grabbing')}
    >
      <FixedButton
        label="Local Services"
        current={s.workspace === 'home'}
        onClick={() => store().switchWorkspace('home')}
        onHover={(el) => showTip(el, { title: 'Local Services', detail: [{ text: `${s.instances.length} managed · ${running} running` }], hint: '⌘1' })}
      >
        <Server className="size-[18px]" />
      </FixedButton>
      <FixedButton
        label="Connections"
        current={s.workspace === 'connections'}
        onClick={() => store().openConnections()}
        onHover={(el) => showTip(el, { title: 'Connections', detail: [{ text: `${s.connections.length} saved · ${activeConns} active` }], hint: '⌘2' })}
      >
        <Cable className="size-[18px]" />
      </FixedButton>
      <div className="my-0.5 h-px w-6 shrink-0 bg-line" />
      <div className="no-scrollbar flex min-h-0 w-full flex-1 flex-col items-center gap-2.5 overflow-y-auto pt-1.5 pb-1">
        {entries.map((e, p) => {
          const current = s.workspace === e.key;
          const dropping = drag?.active && drag.drop?.key === e.key ? drag.drop : null;
          return (
            <div key={e.key} className="group/slot relative flex w-full shrink-0 justify-center">
              <span
                className={cx(
                  'absolute top-1/2 left-0 w-[3px] -translate-y-1/2 rounded-r bg-fg transition-all',
                  current ? 'h-5' : 'h-0 group-hover/slot:h-2 group-hover/slot:opacity-50',
                )}
              />
              {dropping && (
                <span className={cx('absolute left-2.5 right-2.5 h-0.5 rounded bg-accent', dropping.after ? '-bottom-1.5' : '-top-1.5')} />
              )}
              <RailTile
                ref={(el) => {
                  if (el) tileRefs.current.set(e.key, el);
                  else tileRefs.current.delete(e.key);
                }}
                engine={e.engine}
                icon={e.icon}
                active={current}
                online={e.online}
                status={e.status}
                env={e.env}
                color={e.color}
                initials={e.initials}
                label={e.name}
                dragging={drag?.active && drag.key === e.key}
                onMouseEnter={(ev) => showTip(ev.currentTarget, { ...e.tooltip, hint: p <= 6 ? `⌘${p + 3}` : undefined })}
                onPointerDown={(ev) => {
                  if (ev.button !== 0 || entries.length < 2) return;
                  const d = { key: e.key, startY: ev.clientY, active: false, drop: null };
                  dragRef.current = d;
                  setDrag(d);
                }}
                onClick={() => {
                  if (suppressClick.current) return;
                  store().switchWorkspace(e.key);
                }}
                onContextMenu={(ev) => {
                  ev.preventDefault();
                  setTip(null);
                  setMenu({ x: ev.clientX, y: ev.clientY, items: contextItems(e) });
                }}
              />
            </div>
          );
        })}
      </div>
      <div className="flex flex-col items-center gap-1.5">
        <button
          type="button"
          aria-label={`Appearance: ${themeLabels[pref]}`}
          onMouseEnter={(ev) =>
            showTip(ev.currentTarget, {
              title: `Appearance: ${themeLabels[pref]}`,
              detail: [{ text: 'Click to cycle · Right-click for theme and row density' }],
            })
          }
          onClick={() => {
            const next = cycleTheme();
            store().toast('info', `Theme: ${themeLabels[next]}`);
          }}
          onContextMenu={(ev) => {
            ev.preventDefault();
            setTip(null);
            setMenu({
              x: ev.clientX,
              y: ev.clientY,
              items: [
                { label: 'Dark', onSelect: () => setTheme('dark') },
                { label: 'Light', onSelect: () => setTheme('light') },
                { label: 'System', onSelect: () => setTheme('system') },
                'separator',
                { label: 'Compact Rows', disabled: density === 'compact', onSelect: toggleGridDensity },
                { label: 'Comfortable Rows', disabled: density === 'comfortable', onSelect: toggleGridDensity },
              ],
            });
          }}
          className="flex size-8 items-center justify-center rounded-full text-fg-subtle hover:bg-hover hover:text-fg"
        >
          {themeIcon}
        </button>
        <button
          type="button"
          aria-label="Connect or Add"
          onMouseEnter={(ev) => showTip(ev.currentTarget, { title: 'Connect or Add', detail: [{ text: 'Connect to saved, import, or create new' }] })}
          onClick={(ev) => {
            const r = ev.currentTarget.getBoundingClientRect();
            setTip(null);
            const a = store();
            setMenu({
              x: r.right + 8,
              y: r.top - 150,
              items: [
                { label: 'Connect to Saved…', shortcut: '⌘2', onSelect: () => a.openConnections() },
                'separator',
                { label: 'New Connection…', shortcut: '⇧⌘N', onSelect: () => a.set({ modal: { type: 'connection' } }) },
                { label: 'Import from URL…', shortcut: '⇧⌘U', onSelect: () => a.set({ modal: { type: 'import-url' } }) },
                { label: 'Import from App…', shortcut: '⇧⌘I', onSelect: () => a.set({ modal: { type: 'import-app' } }) },
                'separator',
                { label: 'New Local Service…', shortcut: '⇧⌘L', onSelect: () => a.set({ modal: { type: 'new-service' } }) },
              ],
            });
          }}
          className="flex size-9 items-center justify-center rounded-full bg-raised text-fg-muted ring-1 ring-line-soft ring-inset transition-[border-radius] hover:rounded-[10px] hover:text-fg"
        >
          <Plus className="size-[18px]" />
        </button>
      </div>
      {tip && !drag?.active && (
        <div
          role="tooltip"
          style={{ top: tip.top, left: tip.left }}
          className="pointer-events-none fixed z-[55] max-w-[280px] -translate-y-1/2 rounded-lg bg-panel px-2.5 py-1.5 shadow-[var(--shadow-pop)]"
        >
          <div className="flex items-center gap-2 text-sm font-medium text-fg">
            <span className="truncate">{tip.title}</span>
            {tip.hint && <span className="text-2xs text-fg-faint">{keyLabel(tip.hint)}</span>}
          </div>
          <div className="mt-0.5 flex flex-wrap gap-x-1.5 text-xs text-fg-subtle">
            {tip.detail.map((d, i) => (
              <span
                key={i}
                className={cx(
                  d.tone === 'rose' && 'text-rose-400',
                  d.tone === 'amber' && 'text-amber-400',
                  d.tone === 'sky' && 'text-sky-400',
                )}
              >
                {i > 0 && <span className="mr-1.5 text-fg-faint">·</span>}
                {d.text}
              </span>
            ))}
          </div>
        </div>
      )}
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
    </nav>
  );
}
