import type { StateCreator } from 'zustand';
import { errorMessage } from '@/lib/errors';
import type { AppStore } from './types';

// One area of the store: its state and actions, with set and get over the whole store.
export type Slice<T> = StateCreator<AppStore, [], [], T>;

export const list = <T,>(v: T[] | null | undefined): T[] => v ?? [];

export const plural = (n: number) => (n === 1 ? '' : 's');

// A failed call shown as an error toast with the error's display text.
export const failWith =
  (get: () => AppStore) =>
  (title: string, err: unknown): void =>
    get().toast('error', title, errorMessage(err));
