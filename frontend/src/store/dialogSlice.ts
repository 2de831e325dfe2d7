import type { Slice } from './slice';
import type { AppActions, AppState } from './types';

// The dialogs and side panels the shell shows over or beside the tabs.
type DialogState = Pick<
  AppState,
  'sidebarOpen' | 'paletteOpen' | 'historyOpen' | 'modal' | 'confirmState' | 'hostKeyPrompt' | 'passwordPrompt'
>;

export const dialogState = (): DialogState => ({
  sidebarOpen: true,
  paletteOpen: false,
  historyOpen: false,
  modal: null,
  confirmState: null,
  hostKeyPrompt: null,
  passwordPrompt: null,
});

export const dialogSlice: Slice<DialogState & Pick<AppActions, 'confirm' | 'confirmTyped'>> = (set, get) => ({
  ...dialogState(),

  confirm: async (options) => (await get().confirmTyped(options)) !== null,

  confirmTyped: (options) =>
    new Promise<string | null>((resolve) => {
      // A confirmation replaced by another one counts as declined.
      get().confirmState?.resolve(false);
      let settled = false;
      const settle = (ok: boolean, typed = '') => {
        if (settled) return;
        settled = true;
        if (get().confirmState?.resolve === settle) set({ confirmState: null });
        resolve(ok ? typed : null);
      };
      set({ confirmState: { ...options, resolve: settle } });
    }),
});
