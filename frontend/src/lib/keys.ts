// Shortcut labels. The Parts write them for macOS; elsewhere ⌘ is Ctrl.

export const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

const MODS: Record<string, string> = { '⌃': 'Ctrl', '⌥': 'Alt', '⇧': 'Shift', '⌘': 'Ctrl' };
const ORDER = ['Ctrl', 'Alt', 'Shift'];

export function keyLabel(mac: string, onMac = isMac): string {
  if (onMac) return mac;
  const mods = new Set<string>();
  let i = 0;
  const chars = [...mac];
  while (i < chars.length - 1 && MODS[chars[i]]) mods.add(MODS[chars[i++]]);
  let key = chars.slice(i).join('');
  if (key === '↩' || key === 'Return') key = 'Enter';
  const parts = ORDER.filter((m) => mods.has(m));
  return [...parts, key].join('+');
}
