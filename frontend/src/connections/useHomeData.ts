import { useMemo } from 'react';
import { useAppStore } from '@/store/appStore';
import type { HomeCounts } from './HomeRail';
import { buildSections, folderNames, selectableOrder, sessionKeyOf, visibleConnections, visibleContainers, type HomeView } from './homeModel';

// What the Connections home shows for the chosen view, filter and collapsed sections.
export function useHomeData(view: HomeView, filter: string, collapsed: Set<string>) {
  const connections = useAppStore((s) => s.connections);
  const folders = useAppStore((s) => s.folders);
  const containers = useAppStore((s) => s.dockerContainers);
  const runtime = useAppStore((s) => s.dockerRuntime);
  const dockerLoading = useAppStore((s) => s.dockerLoading);
  const sessions = useAppStore((s) => s.sessions);
  const connecting = useAppStore((s) => s.connecting);
  const booted = useAppStore((s) => s.booted);

  const isOpen = (key: string) => !!sessions[key];
  const names = useMemo(() => folderNames(folders, connections), [folders, connections]);
  const visible = visibleConnections(connections, view, filter, isOpen);
  const shownContainers = visibleContainers(containers, view, filter, isOpen);
  const sections = buildSections(view, filter, names, visible, shownContainers.length > 0);

  const counts: HomeCounts = {
    all: connections.length,
    active: connections.filter((c) => isOpen(sessionKeyOf(c))).length + Object.keys(sessions).filter((k) => k.startsWith('docker:')).length,
    ungrouped: connections.filter((c) => !c.groupName).length,
    folder: (name: string) => connections.filter((c) => c.groupName === name).length,
  };

  return {
    connections,
    folders,
    containers,
    dockerLoading,
    sessions,
    connecting,
    booted,
    isOpen,
    names,
    counts,
    visible,
    shownContainers,
    sections,
    filtering: filter.trim() !== '',
    order: selectableOrder(sections, collapsed),
    byId: new Map(connections.map((c) => [c.id, c])),
    runtimeName: runtime || 'Docker',
    canReorder: names.length >= 2,
  };
}

export type HomeData = ReturnType<typeof useHomeData>;
