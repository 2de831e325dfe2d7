import type { PaletteGroup, PaletteItem } from './paletteModel';

// How the palette matches typed text: against the label the user sees, then the item's
// search words. Every typed word must start a word of the label or of the search words (or,
// from three letters on, sit inside one). A misspelt word of the label ("conect", "ordrs")
// still matches, last of all: same first letter, at most two letters left out of one word.
// Letters scattered across a text never match.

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

function loose(token: string, word: string): boolean {
  if (token.length < 3 || token[0] !== word[0] || word.length - token.length > 2 || token.length > word.length) return false;
  let at = 0;
  for (const c of word) if (c === token[at]) at++;
  return at === token.length;
}

// A score above 0 shows the item; higher ranks first. Matches of the label outrank matches
// that need the search words.
export function paletteScore(item: Pick<PaletteItem, 'label' | 'value' | 'keywords'>, search: string): number {
  const typed = normalise(search);
  if (!typed) return 1;
  const label = normalise(item.label);
  if (label === typed) return 1;
  // Within a tier, the label the text covers most ranks first ("orders" before "big_orders").
  const cover = Math.min(1, typed.replace(/ /g, '').length / Math.max(1, label.replace(/ /g, '').length));
  const tier = (t: number) => t + 0.04 * cover;
  if (label.startsWith(typed)) return tier(0.9);
  const tokens = typed.split(' ');
  const labelWords = words(item.label);
  const fits = tokens.map((t) => fit(t, labelWords));
  if (fits.every((f) => f === 3)) return tier(0.85);
  if (fits.every((f) => f >= 2)) return tier(0.75);
  if (fits.every((f) => f >= 1)) return tier(0.6);
  const extra = words([item.value, ...(item.keywords ?? [])].join(' '));
  const all = tokens.map((t, i) => Math.max(fits[i], fit(t, extra)));
  if (all.every((f) => f >= 2)) return tier(0.4);
  if (all.every((f) => f >= 1)) return tier(0.2);
  if (tokens.every((t) => labelWords.some((w) => loose(t, w)))) return tier(0.1);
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
