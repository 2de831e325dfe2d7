// Colour accents of saved connections: the active tile's border and the initials badge.
export const accents: Record<string, { border: string; badge: string }> = {
  emerald: { border: 'border-emerald-400', badge: 'bg-emerald-500 text-white' },
  sky: { border: 'border-sky-400', badge: 'bg-sky-500 text-white' },
  indigo: { border: 'border-indigo-400', badge: 'bg-indigo-500 text-white' },
  violet: { border: 'border-violet-400', badge: 'bg-violet-500 text-white' },
  amber: { border: 'border-amber-400', badge: 'bg-amber-500 text-black' },
  rose: { border: 'border-rose-400', badge: 'bg-rose-500 text-white' },
};
