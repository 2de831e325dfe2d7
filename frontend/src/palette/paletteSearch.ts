import type { PaletteGroup, PaletteItem } from './paletteModel';

// How the palette matches typed text: against the label the user sees, then the item's
// search words. Every typed word must start a word of the label or of the search words (or,
// from three letters on, sit inside one); letters scattered through a text never match.

function words(text: string): string[] {
  return text
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean);
}

function normalise(text: string): string {
  return words(text).join(' ');
}

type Fit = 0 | 1 | 2 | 3; // none, inside a word, a word's start, a whole word

function fit(token: string, of: string[]): Fit {
  let best: Fit = 0;
  for (const w of of) {
    if (w === token) return 3;
    if (w.startsWith(token)) best = 2;
    else if (best < 1 && token.length >= 3 && w.includes(token)) best = 1;
  }
  return best;
}

// A score above 0 shows the item; higher ranks first. Matches of the label outrank matches
// that need the search words.
export function paletteScore(item: Pick<PaletteItem, 'label' | 'value' | 'keywords'>, search: string): number {
  const typed = normalise(search);
  if (!typed) return 1;
  const label = normalise(item.label);
  if (label === typed) return 1;
  if (label.startsWith(typed)) return 0.95;
  const tokens = typed.split(' ');
  const labelWords = words(item.label);
  const fits = tokens.map((t) => fit(t, labelWords));
  if (fits.every((f) => f === 3)) return 0.9;
  if (fits.every((f) => f >= 2)) return 0.8;
  if (fits.every((f) => f >= 1)) return 0.6;
  const extra = words([item.value, ...(item.keywords ?? [])].join(' '));
  const all = tokens.map((t, i) => Math.max(fits[i], fit(t, extra)));
  if (all.every((f) => f >= 2)) return 0.4;
  if (all.every((f) => f >= 1)) return 0.2;
  return 0;
}

// The items shown for the text, in the order shown: groups by their best item, items by
// score, ties in list order (as the command menu sorts).
export function rankPalette(groups: PaletteGroup[], search: string): PaletteItem[] {
  const scored = groups
    .map((g) => {
      const items = g.items.map((item) => ({ item, score: paletteScore(item, search) })).filter((x) => x.score > 0);
      items.sort((a, b) => b.score - a.score);
      return { items, best: items.reduce((m, x) => Math.max(m, x.score), 0) };
    })
    .filter((g) => g.items.length > 0);
  scored.sort((a, b) => b.best - a.best);
  return scored.flatMap((g) => g.items.map((x) => x.item));
}
