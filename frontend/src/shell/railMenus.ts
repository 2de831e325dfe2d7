import * as EngineService from '@/api/gen/EngineService';
import { toggleGridDensity, type GridDensity } from '@/lib/gridDensity';
import { errorMessage } from '@/lib/errors';
import { setTheme } from '@/lib/theme';
import type { AppStore } from '@/store/types';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import type { RailEntry } from './railModel';

// The popup menus of the workspace rail, built from the store's state and actions.

async function copyLaravel(a: AppStore, id: string, name?: string) {
  try {
    await EngineService.CopyLaravelEnv(id);
    a.toast('success', 'Copied Laravel .env block', name);
  } catch (err) {
    a.toast('error', 'Copy failed', errorMessage(err));
  }
}

const openWindow = (key: string) => EngineService.NewWindow(key).catch(() => {});

// A workspace tile's menu: a local service's, a saved connection's or a container's.
export function workspaceMenu(a: AppStore, e: RailEntry): PopupMenuEntry[] {
  const live = !!a.sessions[e.key];
  if (e.kind === 'instance') {
    const inst = a.instances.find((i) => i.id === e.id);
    const isRunning = inst?.status === 'running';
    const items: PopupMenuEntry[] = [
      isRunning ? { label: 'Open Query Tab', onSelect: () => void a.openInstance(e.id) } : { label: 'Start & Open', onSelect: () => void a.openInstance(e.id) },
      { label: 'Open in New Window', onSelect: () => void openWindow(e.key) },
      isRunning ? { label: 'Stop Service', onSelect: () => void a.stopInstance(e.id) } : { label: 'Start Service', onSelect: () => void a.startInstance(e.id) },
      { label: 'Copy Laravel .env', onSelect: () => void copyLaravel(a, e.id, inst?.name) },
      'separator',
    ];
    if (live) items.push({ label: 'Disconnect', onSelect: () => void a.disconnect(e.key) });
    items.push({ label: 'Show in Services', onSelect: () => a.openServices(e.id) });
    return items;
  }
  if (e.kind === 'conn') {
    const items: PopupMenuEntry[] = [
      live ? { label: 'Open Query Tab', onSelect: () => a.openQuery(e.key) } : { label: 'Connect', onSelect: () => void a.connectSaved(e.id) },
      { label: 'Open in New Window', onSelect: () => void openWindow(e.key) },
      { label: 'Edit…', onSelect: () => a.set({ modal: { type: 'connection', id: e.id } }) },
    ];
    if (live) items.push('separator', { label: 'Disconnect', onSelect: () => void a.disconnect(e.key) });
    return items;
  }
  const items: PopupMenuEntry[] = [
    live ? { label: 'Open Query Tab', onSelect: () => a.openQuery(e.key) } : { label: 'Connect', onSelect: () => void a.connectDocker(e.id) },
    { label: 'Save Connection…', onSelect: () => void a.saveDockerConnection(e.id) },
  ];
  if (live) items.push('separator', { label: 'Disconnect', onSelect: () => void a.disconnect(e.key) });
  return items;
}

export function appearanceMenu(density: GridDensity): PopupMenuEntry[] {
  return [
    { label: 'Dark', onSelect: () => setTheme('dark') },
    { label: 'Light', onSelect: () => setTheme('light') },
    { label: 'System', onSelect: () => setTheme('system') },
    'separator',
    { label: 'Compact Rows', disabled: density === 'compact', onSelect: toggleGridDensity },
    { label: 'Comfortable Rows', disabled: density === 'comfortable', onSelect: toggleGridDensity },
  ];
}

export function addMenu(a: AppStore): PopupMenuEntry[] {
  return [
    { label: 'Connect to Saved…', shortcut: '⌘2', onSelect: () => a.openConnections() },
    'separator',
    { label: 'New Connection…', shortcut: '⇧⌘N', onSelect: () => a.set({ modal: { type: 'connection' } }) },
    { label: 'Import from URL…', shortcut: '⇧⌘U', onSelect: () => a.set({ modal: { type: 'import-url' } }) },
    { label: 'Import from App…', shortcut: '⇧⌘I', onSelect: () => a.set({ modal: { type: 'import-app' } }) },
    'separator',
    { label: 'New Local Service…', shortcut: '⇧⌘L', onSelect: () => a.set({ modal: { type: 'new-service' } }) },
  ];
}
