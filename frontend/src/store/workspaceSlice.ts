import {
  connectionsTab,
  isSecondaryWindow,
  RAIL_ORDER_KEY,
  secondaryWorkspace,
  servicesTab,
  WORKSPACE_STATE_KEY,
} from '@/lib/constants';
import { readStorage, writeStorage } from '@/lib/storage';
import { readRailOrder, splitWorkspaceKey, workspaceOfTab } from '@/lib/workspace';
import { navigation } from './navigation';
import { restoreWorkspace } from './persist';
import type { Slice } from './slice';
import type { AppActions, AppState } from './types';

// The workspace shown (Local Services, Connections or a session's), the rail's order,
// and the start of the window, which restores the saved workspace.
type WorkspaceState = Pick<AppState, 'booted' | 'restoring' | 'workspace' | 'lastTab' | 'railOrder'>;

type WorkspaceActions = Pick<
  AppActions,
  'boot' | 'switchWorkspace' | 'setRailOrder' | 'forgetWorkspace' | 'openServices' | 'openConnections'
>;

export const workspaceState = (): WorkspaceState => ({
  booted: false,
  restoring: null,
  workspace: 'home',
  lastTab: {},
  railOrder: readRailOrder(),
});

export const workspaceSlice: Slice<WorkspaceState & WorkspaceActions> = (set, get) => {
  const { showTab, focusWorkspace, enterWorkspace } = navigation(set, get);
  return {
    ...workspaceState(),

    boot: async () => {
      const a = get();
      await Promise.all([
        a.refreshInstances(),
        a.refreshConnections(),
        a.refreshFolders(),
        a.refreshEngines(),
        a.refreshSavedQueries(),
      ]);
      void get().refreshDocker();
      const s = get();
      const firstInstance = s.instances[0]?.id ?? null;

      if (isSecondaryWindow()) {
        set({ booted: true, selectedInstanceId: firstInstance });
        const param = secondaryWorkspace();
        const [kind, id] = splitWorkspaceKey(param);
        if (kind === 'conn' && s.connections.some((c) => c.id === id)) await get().connectSaved(id, true);
        else if (kind === 'instance' && s.instances.some((i) => i.id === id)) await get().openInstance(id, true);
        else if (kind === 'docker' && id) await get().connectDocker(id, true);
        else get().openConnections();
        return;
      }

      const saved = restoreWorkspace(readStorage(WORKSPACE_STATE_KEY), s.instances, s.connections);
      if (!saved) {
        set({ booted: true, selectedInstanceId: firstInstance });
        return;
      }
      const ws = saved.workspace;
      const [kind, id] = splitWorkspaceKey(ws);
      const reconnect =
        kind === 'conn'
          ? s.connections.some((c) => c.id === id)
          : kind === 'instance' && s.instances.some((i) => i.id === id && i.status === 'running');
      // Saving waits for the reconnect: until then the window shows Local Services, and
      // writing that would forget the saved workspace.
      set({
        booted: true,
        restoring: reconnect ? ws : null,
        selectedInstanceId: firstInstance,
        sidebarOpen: saved.sidebarOpen,
        tabs: saved.tabs,
        lastTab: saved.lastTab,
      });
      const resume = () => {
        const now = get();
        if (!now.sessions[ws] || now.workspace !== 'home') return;
        const tab = now.tabs.find((t) => t.id === saved.activeTabId);
        if (tab && workspaceOfTab(tab) === ws) get().activateTab(tab.id);
        else focusWorkspace(ws);
      };
      if (reconnect) {
        try {
          if (kind === 'conn') await get().connectSaved(id, false);
          else await get().openInstance(id, false);
          resume();
        } finally {
          set({ restoring: null });
        }
      } else if (ws === 'connections') get().openConnections();
      else if (ws === 'home' && saved.saved === 'home') get().openServices();
      else if (s.connections.length > 0 && s.instances.length === 0) {
        get().openConnections();
      }
    },

    switchWorkspace: (key) => {
      if (key === 'home') return get().openServices();
      if (key === 'connections') return get().openConnections();
      focusWorkspace(key);
      const s = get();
      const hasTab = s.tabs.some((t) => workspaceOfTab(t) === key);
      if (s.sessions[key]) {
        if (!hasTab) enterWorkspace(key);
        return;
      }
      const [kind, id] = splitWorkspaceKey(key);
      if (kind === 'instance') void get().openInstance(id, !hasTab);
      else if (kind === 'docker') void get().connectDocker(id, !hasTab);
      else void get().connectSaved(id, !hasTab);
    },

    setRailOrder: (keys) => {
      set({ railOrder: keys });
      writeStorage(RAIL_ORDER_KEY, JSON.stringify(keys));
    },

    forgetWorkspace: (key) => {
      const wasCurrent = get().workspace === key;
      set((s) => {
        const { [key]: _, ...lastTab } = s.lastTab;
        const split = s.tabs.find((t) => t.id === s.splitTabId);
        return {
          tabs: s.tabs.filter((t) => workspaceOfTab(t) !== key),
          lastTab,
          splitTabId: split && workspaceOfTab(split) === key ? null : s.splitTabId,
        };
      });
      if (wasCurrent) {
        if (key.startsWith('conn:')) get().openConnections();
        else get().openServices();
      }
    },

    openServices: (instanceId) => {
      set((s) => ({
        tabs: s.tabs.some((t) => t.id === servicesTab.id) ? s.tabs : [servicesTab, ...s.tabs],
        selectedInstanceId: instanceId ?? s.selectedInstanceId,
      }));
      showTab(servicesTab.id, 'home');
    },

    openConnections: () => {
      set((s) => ({ tabs: s.tabs.some((t) => t.id === connectionsTab.id) ? s.tabs : [...s.tabs, connectionsTab] }));
      showTab(connectionsTab.id, 'connections');
      void get().refreshDocker();
    },
  };
};
