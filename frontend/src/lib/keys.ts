// Shortcut labels. Each shortcut is written once, in the macOS glyphs ("⇧⌘N"); keyLabel shows
// it in this system's key names (⌘ and ⌃ are Ctrl, "↩" is Enter), and every key a text names
// goes through it, so the page never shows a glyph this system lacks.

export const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

const MODS: Record<string, string> = { '⌃': 'Ctrl', '⌥': 'Alt', '⇧': 'Shift', '⌘': 'Ctrl' };
const ORDER = ['Ctrl', 'Alt', 'Shift'];
const KEYS: Record<string, string> = { '↩': 'Enter', Return: 'Enter', '⌫': 'Backspace', '⎋': 'Esc', '⇥': 'Tab', click: 'Click' };

// "⇧⌘N" → "Ctrl+Shift+N", "⌘↩" → "Ctrl+Enter", "⌘-Click" → "Ctrl+Click".
export function keyLabel(mac: string, onMac = isMac): string {
  if (onMac) return mac;
  const mods = new Set<string>();
  let i = 0;
  const chars = [...mac];
  while (i < chars.length - 1 && MODS[chars[i]]) mods.add(MODS[chars[i++]]);
  if (mods.size > 0 && chars[i] === '-' && i < chars.length - 1) i++;
  let key = chars.slice(i).join('');
  key = KEYS[key] ?? key;
  const parts = ORDER.filter((m) => mods.has(m));
  return [...parts, key].join('+');
}
