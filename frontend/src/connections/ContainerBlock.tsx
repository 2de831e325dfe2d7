import { Box, ChevronRight, RefreshCw } from 'lucide-react';
import type { MouseEvent } from 'react';
import type { Container } from '@/api/gen/types';
import { useAppStore } from '@/store/appStore';
import { IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { ContainerCard } from './ContainerCard';
import { containerMenu } from './homeMenus';

const store = () => useAppStore.getState();

// The database containers found by discovery, as cards, on the Connections home.
export function ContainerBlock({
  containers,
  withHeader,
  collapsed,
  onCollapse,
  showMenu,
}: {
  containers: Container[];
  withHeader: boolean;
  collapsed: boolean;
  onCollapse: () => void;
  showMenu: (e: MouseEvent, items: PopupMenuEntry[]) => void;
}) {
  const sessions = useAppStore((s) => s.sessions);
  const connecting = useAppStore((s) => s.connecting);
  const runtimeName = useAppStore((s) => s.dockerRuntime) || 'Docker';
  const loading = useAppStore((s) => s.dockerLoading);
  const open = (key: string) => !!sessions[key];
  return (
    <section aria-label={`Detected in ${runtimeName}`} className="p-1">
      {withHeader && (
        <div className="flex h-8 items-center gap-1.5 px-1">
          <button type="button" aria-expanded={!collapsed} onClick={onCollapse} className="flex items-center gap-1.5 px-1 text-sm font-semibold text-fg-muted hover:text-fg">
            <ChevronRight className={cx('size-3.5 transition-transform', !collapsed && 'rotate-90')} />
            <Box className="size-3.5 text-sky-400" />
            Detected in {runtimeName}
            <span className="text-xs font-normal text-fg-faint">{containers.length}</span>
          </button>
          <IconButton label="Refresh Docker containers" size="sm" onClick={() => void store().refreshDocker()}>
            <RefreshCw className={cx('size-3.5', loading && 'animate-spin')} />
          </IconButton>
        </div>
      )}
      {(!withHeader || !collapsed) && (
        <div role="list" className="grid grid-cols-1 gap-2 xl:grid-cols-2">
          {containers.map((c) => {
            // A container's open session is its own, else its saved twin's.
            const own = `docker:${c.id}`;
            const saved = c.savedConnectionId ? `conn:${c.savedConnectionId}` : '';
            const openKey = open(own) ? own : saved && open(saved) ? saved : null;
            const primary = () => (openKey ? store().switchWorkspace(openKey) : c.savedConnectionId ? void store().connectSaved(c.savedConnectionId) : void store().connectDocker(c.id));
            return (
              <ContainerCard
                key={c.id}
                container={c}
                openKey={openKey}
                connecting={!!connecting[own] || (!!saved && !!connecting[saved])}
                onPrimary={primary}
                onDisconnect={() => openKey && void store().disconnect(openKey)}
                onSave={() => void store().saveDockerConnection(c.id)}
                onContextMenu={(e) =>
                  showMenu(
                    e,
                    containerMenu(c, {
                      openKey,
                      containerOpen: open(own),
                      open: primary,
                      connectSaved: () => void store().connectSaved(c.savedConnectionId),
                      quick: () => void store().connectDocker(c.id),
                      save: () => void store().saveDockerConnection(c.id),
                      disconnect: () => openKey && void store().disconnect(openKey),
                    }),
                  )
                }
              />
            );
          })}
        </div>
      )}
    </section>
  );
}
