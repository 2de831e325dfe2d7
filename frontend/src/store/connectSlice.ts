import * as ClientService from '@/api/gen/ClientService';
import * as ConnectionService from '@/api/gen/ConnectionService';
import type { SessionInfo } from '@/api/gen/types';
import { isDuckdbMissing, isHostKeyUnknown, parseHostKeyMismatch, passwordProblem } from '@/lib/errors';
import { workspaceOfTab } from '@/lib/workspace';
import { navigation, tabsOf } from './navigation';
import { failWith, plural, type Slice } from './slice';
import type { AppActions, AppState } from './types';

// Opening and closing sessions on local instances, saved connections and containers.
type ConnectState = Pick<AppState, 'connecting'>;

type ConnectActions = Pick<AppActions, 'openInstance' | 'connectSaved' | 'connectDocker' | 'disconnect'>;

export const connectState = (): ConnectState => ({ connecting: {} });

export const connectSlice: Slice<ConnectState & ConnectActions> = (set, get) => {
  const fail = failWith(get);
  const nav = navigation(set, get);

  // An open session is shown; otherwise one connect runs per key (a second call while it
  // runs does nothing) and the new session's workspace is entered when asked.
  const connect = async (
    key: string,
    openTab: boolean,
    call: () => Promise<SessionInfo | null>,
    failed: (err: unknown) => void | Promise<void>,
  ) => {
    if (get().sessions[key]) {
      if (openTab) nav.enterWorkspace(key);
      else nav.focusWorkspace(key);
      return;
    }
    if (get().connecting[key]) return;
    set((s) => ({ connecting: { ...s.connecting, [key]: true } }));
    try {
      const info = await call();
      if (!info) return;
      get().registerSession(info);
      if (openTab) nav.enterWorkspace(info.key);
    } catch (err) {
      await failed(err);
    } finally {
      set((s) => {
        const { [key]: _, ...rest } = s.connecting;
        return { connecting: rest };
      });
    }
  };

  return {
    ...connectState(),

    openInstance: (id, openTab = true) =>
      connect(
        `instance:${id}`,
        openTab,
        async () => {
          const inst = get().instances.find((i) => i.id === id);
          if (inst && inst.status !== 'running') {
            if (!(await get().startInstance(id))) return null;
          }
          return ClientService.Connect('instance', id);
        },
        (err) => fail('Could not connect', err),
      ),

    connectSaved: async (id, openTab = true) => {
      const attempt = async (retried: boolean): Promise<void> => {
        let installed = false;
        await connect(
          `conn:${id}`,
          openTab,
          () => ClientService.Connect('saved', id),
          async (err) => {
            const mismatch = parseHostKeyMismatch(err);
            const pw = passwordProblem(err);
            if (isDuckdbMissing(err)) {
              installed = await get().installDuckDB();
            } else if (mismatch) {
              set({ hostKeyPrompt: { mismatch, unknown: isHostKeyUnknown(err), onRetry: () => void get().connectSaved(id, openTab) } });
            } else if (pw) {
              set({ passwordPrompt: { connectionId: id, missing: pw.missing, error: pw.message, openTab } });
            } else {
              fail('Could not connect', err);
            }
          },
        );
        // One more try after installing DuckDB, never a loop.
        if (installed && !retried) await attempt(true);
      };
      await attempt(false);
    },

    connectDocker: (containerId, openTab = true) =>
      connect(
        `docker:${containerId}`,
        openTab,
        () => ClientService.Connect('docker', containerId),
        async (err) => {
          if (!passwordProblem(err)) return fail('Could not connect to container', err);
          try {
            const draft = await ConnectionService.DockerConnectionDraft(containerId);
            set({ modal: { type: 'connection', draft } });
            get().toast('info', 'Password required', "Enter the container's password to save and connect.");
          } catch (err2) {
            fail('Could not connect to container', err2);
          }
        },
      ),

    disconnect: async (key, force = false) => {
      if (!force) {
        const ids = tabsOf(get().tabs, key).map((t) => t.id);
        const ask = nav.askDiscard(ids, 'Disconnect with pending changes?', 'Discard & Disconnect', (tabs, n) =>
          tabs === 1
            ? `1 open tab has ${n} uncommitted change${plural(n)}. Disconnecting will discard them.`
            : `${tabs} open tabs have ${n} uncommitted changes in total. Disconnecting will discard them.`,
        );
        if (ask && !(await ask)) return;
      }
      ClientService.Disconnect(key).catch(() => {});
      get().dropSession(key);
      const wasCurrent = get().workspace === key;
      set((s) => {
        const split = s.tabs.find((t) => t.id === s.splitTabId);
        const { [key]: _, ...lastTab } = s.lastTab;
        const m = s.modal;
        const modalOfSession =
          m && (m.type === 'new-table' || m.type === 'find-in-db' || m.type === 'dump-restore') && m.sessionKey === key;
        return {
          tabs: s.tabs.filter((t) => workspaceOfTab(t) !== key),
          lastTab,
          splitTabId: split && workspaceOfTab(split) === key ? null : s.splitTabId,
          focusedPane: split && workspaceOfTab(split) === key ? 'primary' : s.focusedPane,
          modal: modalOfSession ? null : s.modal,
        };
      });
      if (!wasCurrent) return;
      const next = Object.keys(get().sessions)[0];
      if (next) nav.focusWorkspace(next);
      else if (key.startsWith('conn:') || key.startsWith('docker:')) get().openConnections();
      else get().openServices();
    },
  };
};
