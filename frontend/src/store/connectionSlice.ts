import * as ClientService from '@/api/gen/ClientService';
import * as ConnectionService from '@/api/gen/ConnectionService';
import { failWith, list, type Slice } from './slice';
import type { AppActions, AppState } from './types';

// Saved connections and their folders, the containers found running, and saved queries.
type ConnectionState = Pick<
  AppState,
  'connections' | 'folders' | 'dockerAvailable' | 'dockerRuntime' | 'dockerContainers' | 'dockerLoading' | 'savedQueries'
>;

type ConnectionActions = Pick<
  AppActions,
  'refreshConnections' | 'refreshFolders' | 'refreshDocker' | 'refreshSavedQueries' | 'saveDockerConnection'
>;

export const connectionState = (): ConnectionState => ({
  connections: [],
  folders: [],
  dockerAvailable: false,
  dockerRuntime: '',
  dockerContainers: [],
  dockerLoading: false,
  savedQueries: [],
});

export const connectionSlice: Slice<ConnectionState & ConnectionActions> = (set, get) => {
  const fail = failWith(get);
  return {
    ...connectionState(),

    refreshConnections: async () => {
      try {
        set({ connections: list(await ConnectionService.ListConnections()) });
      } catch (err) {
        fail('Could not load connections', err);
        return;
      }
      if (get().dockerAvailable) void get().refreshDocker();
    },

    refreshFolders: async () => {
      try {
        set({ folders: list(await ConnectionService.ListFolders()) });
      } catch {
        /* folders are optional decoration */
      }
    },

    refreshDocker: async () => {
      if (get().dockerLoading) return;
      set({ dockerLoading: true });
      try {
        const r = await ConnectionService.ListDockerContainers();
        set({
          dockerAvailable: !!r?.available,
          dockerRuntime: r?.runtime ?? '',
          dockerContainers: list(r?.containers),
        });
      } catch {
        set({ dockerAvailable: false, dockerRuntime: '', dockerContainers: [] });
      } finally {
        set({ dockerLoading: false });
      }
    },

    refreshSavedQueries: async () => {
      try {
        set({ savedQueries: list(await ClientService.ListSavedQueries('')) });
      } catch {
        /* the palette simply lists none */
      }
    },

    saveDockerConnection: async (containerId) => {
      try {
        const draft = await ConnectionService.DockerConnectionDraft(containerId);
        set({ modal: { type: 'connection', draft } });
      } catch (err) {
        fail('Could not read container settings', err);
      }
    },
  };
};
