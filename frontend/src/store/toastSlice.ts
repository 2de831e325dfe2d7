import type { Slice } from './slice';
import type { AppActions, AppState } from './types';

export const MAX_TOASTS = 4;

type ToastState = Pick<AppState, 'toasts'>;

export const toastState = (): ToastState => ({ toasts: [] });

let toastCounter = 0;

export const toastSlice: Slice<ToastState & Pick<AppActions, 'toast' | 'dismissToast'>> = (set) => ({
  ...toastState(),

  toast: (kind, title, detail) =>
    set((s) => ({ toasts: [...s.toasts.slice(-(MAX_TOASTS - 1)), { id: ++toastCounter, kind, title, detail }] })),

  dismissToast: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
});
