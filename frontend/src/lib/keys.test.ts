import { describe, expect, it } from 'vitest';
import { keyLabel } from './keys';

describe('keyLabel off macOS', () => {
  it.each([
    ['⌘S', 'Ctrl+S'],
    ['⇧⌘N', 'Ctrl+Shift+N'],
    ['⌘⇧N', 'Ctrl+Shift+N'],
    ['⇧⌥F', 'Alt+Shift+F'],
    ['⌥⌘I', 'Ctrl+Alt+I'],
    ['⌘↩', 'Ctrl+Enter'],
    ['⇧⌘↩', 'Ctrl+Shift+Enter'],
    ['⌘Return', 'Ctrl+Enter'],
    ['⌘.', 'Ctrl+.'],
    ['⌘\\', 'Ctrl+\\'],
    ['⇧⌘]', 'Ctrl+Shift+]'],
    ['⇧⌘⌫', 'Ctrl+Shift+Backspace'],
    ['⌃Space', 'Ctrl+Space'],
    ['⌘Click', 'Ctrl+Click'],
    ['⌘-Click', 'Ctrl+Click'],
    ['⇧Click', 'Shift+Click'],
    ['⌘Scroll', 'Ctrl+Scroll'],
    ['⌘1', 'Ctrl+1'],
    ['esc', 'esc'],
    ['-', '-'],
  ])('%s → %s', (mac, want) => {
    expect(keyLabel(mac, false)).toBe(want);
    expect(keyLabel(mac, false)).not.toMatch(/[⌘⌥⇧⌃↩⌫]/);
    expect(keyLabel(mac, true)).toBe(mac);
  });
});
