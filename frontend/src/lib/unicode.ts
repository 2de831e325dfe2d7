import { casefoldPairs } from './casefoldTable';

// Text compared the way the back end compares it: Unicode simple case folding and Unicode
// White_Space (JavaScript's \s differs: it has U+FEFF and lacks U+0085).

let folds: Map<number, number> | null = null;

function foldTable(): Map<number, number> {
  if (!folds) {
    folds = new Map();
    for (let i = 0; i < casefoldPairs.length; i += 2) folds.set(casefoldPairs[i], casefoldPairs[i + 1]);
  }
  return folds;
}

export function foldCase(text: string): string {
  const table = foldTable();
  let out = '';
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    out += String.fromCodePoint(table.get(cp) ?? cp);
  }
  return out;
}

export function isUnicodeSpace(cp: number): boolean {
  switch (cp) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200a;
  }
}

// The text split at runs of Unicode white space, without empty parts.
export function splitFields(text: string): string[] {
  const fields: string[] = [];
  let current = '';
  for (const ch of text) {
    if (isUnicodeSpace(ch.codePointAt(0)!)) {
      if (current) fields.push(current);
      current = '';
    } else current += ch;
  }
  if (current) fields.push(current);
  return fields;
}

export function trimUnicodeSpace(text: string): string {
  const chars = [...text];
  let start = 0;
  let end = chars.length;
  while (start < end && isUnicodeSpace(chars[start].codePointAt(0)!)) start++;
  while (end > start && isUnicodeSpace(chars[end - 1].codePointAt(0)!)) end--;
  return chars.slice(start, end).join('');
}
