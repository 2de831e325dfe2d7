import { Cable, Server } from 'lucide-react';
import { useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { railWorkspaces } from '@/lib/workspace';
import { useAppStore } from '@/store/appStore';
import { cx } from '@/ui/cx';
import { PopupMenu, type PopupMenuEntry } from '@/ui/PopupMenu';
import { RailFixedButton } from './RailFixedButton';
import { RailFooter } from './RailFooter';
import { workspaceMenu } from './railMenus';
import { railEntry, type RailEntry } from './railModel';
import { RailTooltip, type RailTip } from './RailTooltip';
import { RailWorkspaceSlot } from './RailWorkspaceSlot';
import { useRailDrag } from './useRailDrag';

interface Menu {
  x: number;
  y: number;
  items: PopupMenuEntry[];
}

const store = useAppStore.getState;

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
  const entries = railWorkspaces(s)
    .map((k) => railEntry(s, k))
    .filter((e): e is RailEntry => !!e);
  const [tip, setTip] = useState<RailTip | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const { drag, dragging, dragRef, suppressClick, press, tileRef } = useRailDrag(() => setTip(null));

  const showTip = (el: HTMLElement, t: Omit<RailTip, 'top' | 'left'>) => {
    if (dragRef.current?.active) return;
    const r = el.getBoundingClientRect();
    setTip({ ...t, top: r.top + r.height / 2, left: r.right + 10 });
  };
  const showMenu = (x: number, y: number, items: PopupMenuEntry[]) => {
    setTip(null);
    setMenu({ x, y, items });
  };

  const running = s.instances.filter((i) => i.status === 'running').length;
  const activeConns = s.connections.filter((c) => s.sessions[`conn:${c.id}`]).length;

  return (
    <nav
      aria-label="Workspaces"
      onMouseLeave={() => setTip(null)}
      onMouseDown={() => setTip(null)}
      className={cx('flex w-[60px] shrink-0 flex-col items-center gap-2 bg-rail py-2.5', dragging && 'cursor-grabbing')}
    >
      <RailFixedButton
        label="Local Services"
        current={s.workspace === 'home'}
        onClick={() => store().switchWorkspace('home')}
        onHover={(el) => showTip(el, { title: 'Local Services', detail: [{ text: `${s.instances.length} managed · ${running} running` }], hint: '⌘1' })}
      >
        <Server className="size-[18px]" />
      </RailFixedButton>
      <RailFixedButton
        label="Connections"
        current={s.workspace === 'connections'}
        onClick={() => store().openConnections()}
        onHover={(el) => showTip(el, { title: 'Connections', detail: [{ text: `${s.connections.length} saved · ${activeConns} active` }], hint: '⌘2' })}
      >
        <Cable className="size-[18px]" />
      </RailFixedButton>
      <div className="my-0.5 h-px w-6 shrink-0 bg-line" />
      <div className="no-scrollbar flex min-h-0 w-full flex-1 flex-col items-center gap-2.5 overflow-y-auto pt-1.5 pb-1">
        {entries.map((e, p) => (
          <RailWorkspaceSlot
            key={e.key}
            entry={e}
            current={s.workspace === e.key}
            dragging={dragging && drag?.key === e.key}
            drop={dragging && drag?.drop?.key === e.key ? drag.drop : null}
            tileRef={tileRef(e.key)}
            onMouseEnter={(ev) => showTip(ev.currentTarget, { ...e.tooltip, hint: p <= 6 ? `⌘${p + 3}` : undefined })}
            onPointerDown={(ev) => {
              if (ev.button !== 0 || entries.length < 2) return;
              press(ev, e.key);
            }}
            onClick={() => {
              if (suppressClick.current) return;
              store().switchWorkspace(e.key);
            }}
            onContextMenu={(ev) => {
              ev.preventDefault();
              showMenu(ev.clientX, ev.clientY, workspaceMenu(store(), e));
            }}
          />
        ))}
      </div>
      <RailFooter showTip={showTip} showMenu={showMenu} />
      {tip && !dragging && <RailTooltip tip={tip} />}
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
    </nav>
  );
}
