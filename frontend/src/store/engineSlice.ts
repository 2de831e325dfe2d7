import * as EngineService from '@/api/gen/EngineService';
import type { InstanceView } from '@/api/gen/types';
import { failWith, list, type Slice } from './slice';
import type { AppActions, AppState } from './types';

// The engines this machine can run and the local service instances.
type EngineState = Pick<AppState, 'engines' | 'instances' | 'busyInstances' | 'selectedInstanceId' | 'logs' | 'downloads'>;

type EngineActions = Pick<
  AppActions,
  'refreshEngines' | 'refreshInstances' | 'upsertInstance' | 'startInstance' | 'stopInstance' | 'restartInstance' | 'installDuckDB'
>;

// What the DuckDB prompt says when the program cannot be downloaded here.
export function duckdbUnavailableMessage(reason: string): string {
  return (
    `DuckDB connections run the DuckDB command-line program (v2.0.1). Brume can't download it here: ${reason}. ` +
    'Install DuckDB yourself, then start Brume with BRUME_DUCKDB set to the program, for example BRUME_DUCKDB=/usr/local/bin/duckdb.'
  );
}

export const engineState = (): EngineState => ({
  engines: [],
  instances: [],
  busyInstances: {},
  selectedInstanceId: null,
  logs: {},
  downloads: {},
});

export const engineSlice: Slice<EngineState & EngineActions> = (set, get) => {
  const fail = failWith(get);
  // An instance shows as busy while one of its start, stop or restart calls runs.
  const setBusy = (id: string, busy: boolean) =>
    set((s) => {
      const { [id]: _, ...rest } = s.busyInstances;
      return { busyInstances: busy ? { ...rest, [id]: true } : rest };
    });
  // Stop and restart: the returned view replaces the stored one; a failure is a toast.
  const instanceAction = async (id: string, call: (id: string) => Promise<InstanceView>, failTitle: string) => {
    setBusy(id, true);
    try {
      get().upsertInstance(await call(id));
    } catch (err) {
      fail(failTitle, err);
    } finally {
      setBusy(id, false);
    }
  };

  return {
    ...engineState(),

    refreshEngines: async () => {
      try {
        set({ engines: list(await EngineService.ListEngines()) });
      } catch (err) {
        fail('Could not discover engines', err);
      }
    },

    refreshInstances: async () => {
      try {
        set({ instances: list(await EngineService.ListInstances()) });
      } catch (err) {
        fail('Could not load services', err);
      }
    },

    upsertInstance: (view) => {
      set((s) => {
        const at = s.instances.findIndex((i) => i.id === view.id);
        const instances = [...s.instances];
        if (at >= 0) instances[at] = view;
        else instances.push(view);
        return { instances };
      });
      if (view.status !== 'running' && get().sessions[`instance:${view.id}`]) get().dropSession(`instance:${view.id}`);
    },

    startInstance: async (id) => {
      setBusy(id, true);
      try {
        const view = await EngineService.StartInstance(id);
        get().upsertInstance(view);
        return view;
      } catch (err) {
        fail('Failed to start service', err);
        void get().refreshInstances();
        return null;
      } finally {
        setBusy(id, false);
      }
    },

    stopInstance: (id) => instanceAction(id, EngineService.StopInstance, 'Failed to stop service'),

    restartInstance: (id) => instanceAction(id, EngineService.RestartInstance, 'Failed to restart service'),

    installDuckDB: async () => {
      const unavailable = await EngineService.DuckDBDownloadUnavailable().catch(() => '');
      if (unavailable) {
        await get().confirm({
          title: 'DuckDB is not installed',
          message: duckdbUnavailableMessage(unavailable),
          confirmLabel: 'OK',
        });
        return false;
      }
      const ok = await get().confirm({
        title: 'Download DuckDB?',
        message:
          "DuckDB connections run the official DuckDB command-line tool (v2.0.1, about 19 MB). Brume downloads it once from DuckDB's GitHub releases, checks its checksum and keeps it in its data folder.",
        confirmLabel: 'Download',
      });
      if (!ok) return false;
      get().toast('info', 'Downloading DuckDB…', 'This takes a few seconds.');
      try {
        await EngineService.DownloadDuckDB();
        get().toast('success', 'DuckDB is ready');
        return true;
      } catch (err) {
        fail("Couldn't download DuckDB", err);
        return false;
      }
    },
  };
};
