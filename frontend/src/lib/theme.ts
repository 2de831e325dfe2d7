import { useSyncExternalStore } from 'react';
import * as EngineService from '@/api/gen/EngineService';
import { readStorage, writeStorage } from './storage';
import { THEME_KEY } from './constants';

export type ThemePreference = 'system' | 'dark' | 'light';
export type ResolvedTheme = 'dark' | 'light';

let preference: ThemePreference = 'dark';
let resolved: ResolvedTheme = 'dark';
let initialised = false;
const listeners = new Set<() => void>();

export function parsePreference(value: string | null): ThemePreference {
  return value === 'system' || value === 'dark' || value === 'light' ? value : 'dark';
}

function systemPrefersLight(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: light)').matches;
  } catch {
    return false;
  }
}

export function resolveTheme(pref: ThemePreference, prefersLight = systemPrefersLight()): ResolvedTheme {
  if (pref === 'system') return prefersLight ? 'light' : 'dark';
  return pref;
}

function apply(theme: ResolvedTheme): void {
  const root = document.documentElement;
  root.dataset.theme = theme;
  root.classList.toggle('dark', theme === 'dark');
  root.classList.toggle('light', theme === 'light');
  root.style.colorScheme = theme;
  try {
    EngineService.SetWindowTheme(theme).catch(() => {});
  } catch {
    /* the page keeps its theme whatever the window does */
  }
}

function notify(): void {
  for (const l of [...listeners]) l();
}

function reapply(): void {
  resolved = resolveTheme(preference);
  apply(resolved);
  notify();
}

export function initTheme(): void {
  preference = parsePreference(readStorage(THEME_KEY));
  resolved = resolveTheme(preference);
  apply(resolved);
  if (initialised) return;
  initialised = true;
  try {
    const mq = window.matchMedia('(prefers-color-scheme: light)');
    mq.addEventListener('change', () => {
      if (preference === 'system') reapply();
    });
  } catch {
    /* the page cannot ask: "system" stays dark */
  }
  window.addEventListener('storage', (ev) => {
    if (ev.key !== THEME_KEY) return;
    const next = parsePreference(readStorage(THEME_KEY));
    const nextResolved = resolveTheme(next);
    if (next === preference && nextResolved === resolved) return;
    preference = next;
    resolved = nextResolved;
    apply(resolved);
    notify();
  });
}

export function setTheme(pref: ThemePreference): void {
  preference = pref;
  writeStorage(THEME_KEY, pref);
  reapply();
}

export function cycleTheme(): ThemePreference {
  const next: ThemePreference = preference === 'dark' ? 'light' : preference === 'light' ? 'system' : 'dark';
  setTheme(next);
  return next;
}

export function getThemePreference(): ThemePreference {
  return preference;
}

export function getResolvedTheme(): ResolvedTheme {
  return resolved;
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function useThemePreference(): ThemePreference {
  return useSyncExternalStore(subscribe, getThemePreference);
}

export function useResolvedTheme(): ResolvedTheme {
  return useSyncExternalStore(subscribe, getResolvedTheme);
}

export const themeLabels: Record<ThemePreference, string> = { system: 'System', light: 'Light', dark: 'Dark' };
