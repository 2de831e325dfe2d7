import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '@/bridge';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { THEME_KEY } from './constants';
import { cycleTheme, getResolvedTheme, getThemePreference, initTheme, parsePreference, resolveTheme, setTheme } from './theme';

afterEach(() => setTransport(null));

describe('theme', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['blue', 'dark'],
    [null, 'dark'],
  ])('stored %j reads as %s', (v, want) => expect(parsePreference(v)).toBe(want));

  it('resolves system by the colour scheme', () => {
    expect(resolveTheme('system', true)).toBe('light');
    expect(resolveTheme('system', false)).toBe('dark');
    expect(resolveTheme('light', false)).toBe('light');
  });

  it('applies to the page and the native window, even when the window call fails', async () => {
    const be = fakeBackend({
      'EngineService.SetWindowTheme': () => {
        throw new Error('no window');
      },
    });
    localStorage.clear();
    initTheme();
    expect(document.documentElement.dataset.theme).toBe('dark');
    setTheme('light');
    await flush();
    const root = document.documentElement;
    expect(root.dataset.theme).toBe('light');
    expect(root.classList.contains('light')).toBe(true);
    expect(root.classList.contains('dark')).toBe(false);
    expect(root.style.colorScheme).toBe('light');
    expect(localStorage.getItem(THEME_KEY)).toBe('light');
    expect(be.calls.filter((c) => c.name === 'EngineService.SetWindowTheme').map((c) => c.args[0])).toEqual(['dark', 'light']);
  });

  it('cycles dark → light → system → dark', () => {
    fakeBackend({});
    setTheme('dark');
    expect([cycleTheme(), cycleTheme(), cycleTheme()]).toEqual(['light', 'system', 'dark']);
  });

  it('follows a change made in another window', () => {
    fakeBackend({});
    setTheme('dark');
    localStorage.setItem(THEME_KEY, 'light');
    window.dispatchEvent(new StorageEvent('storage', { key: THEME_KEY }));
    expect(getThemePreference()).toBe('light');
    expect(getResolvedTheme()).toBe('light');
    expect(document.documentElement.dataset.theme).toBe('light');
  });
});
