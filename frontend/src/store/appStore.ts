import { create } from 'zustand';
import { connectionSlice, connectionState } from './connectionSlice';
import { connectSlice, connectState } from './connectSlice';
import { dialogSlice, dialogState } from './dialogSlice';
import { engineSlice, engineState } from './engineSlice';
import { openTabSlice } from './openTabSlice';
import { sessionSlice, sessionState } from './sessionSlice';
import { splitSlice, splitState } from './splitSlice';
import { sqlLogSlice, sqlLogState } from './sqlLogSlice';
import { tabSlice, tabState } from './tabSlice';
import { toastSlice, toastState } from './toastSlice';
import type { AppState, AppStore } from './types';
import { workspaceSlice, workspaceState } from './workspaceSlice';

export type { AppActions, AppStore } from './types';
export { splitShown, tabsOf } from './navigation';
export { MAX_SQL_LOGS } from './sqlLogSlice';
export { MAX_TOASTS } from './toastSlice';

// The one store of the window, composed of one slice per area (see the *Slice files).
export function initialState(): AppState {
  return {
    ...workspaceState(),
    ...engineState(),
    ...connectionState(),
    ...sessionState(),
    ...connectState(),
    ...tabState(),
    ...splitState(),
    ...sqlLogState(),
    ...dialogState(),
    ...toastState(),
  };
}

export const useAppStore = create<AppStore>()((set, get, api) => ({
  ...workspaceSlice(set, get, api),
  ...engineSlice(set, get, api),
  ...connectionSlice(set, get, api),
  ...sessionSlice(set, get, api),
  ...connectSlice(set, get, api),
  ...tabSlice(set, get, api),
  ...openTabSlice(set, get, api),
  ...splitSlice(set, get, api),
  ...sqlLogSlice(set, get, api),
  ...dialogSlice(set, get, api),
  ...toastSlice(set, get, api),

  set: (partial) => set(partial),
}));
