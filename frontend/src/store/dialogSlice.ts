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

export const dialogSlice: Slice<DialogState & Pick<AppActions, 'confirm'>> = (set, get) => ({
  ...dialogState(),

  confirm: (options) =>
    new Promise<boolean>((resolve) => {
      // A confirmation replaced by another one counts as declined.
      get().confirmState?.resolve(false);
      let settled = false;
      const settle = (ok: boolean) => {
        if (settled) return;
        settled = true;
        if (get().confirmState?.resolve === settle) set({ confirmState: null });
        resolve(ok);
      };
      set({ confirmState: { ...options, resolve: settle } });
    }),
});
