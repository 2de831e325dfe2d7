import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { casefoldPairs } from './casefoldTable';
import { foldCase, splitFields, trimUnicodeSpace } from './unicode';

describe('Unicode text like the back end', () => {
  it('folds with exactly the table the back end compiles', () => {
    const inc = readFileSync(path.resolve(__dirname, '../../../src/base/casefold_table.inc'), 'utf8');
    const pairs = [...inc.matchAll(/\{0x([0-9A-F]+), 0x([0-9A-F]+)\}/g)].flatMap((m) => [parseInt(m[1], 16), parseInt(m[2], 16)]);
    expect(pairs.length).toBeGreaterThan(2000);
    expect([...casefoldPairs]).toEqual(pairs);
  });

  it.each([
    ['ABC', 'abc'],
    ['ΣΑΣ', 'σασ'],
    ['ς', 'σ'],
    ['\u212A', 'k'],
    ['ß', 'ß'],
    ['\u1E9E', 'ß'],
    ['𐐀', '𐐨'],
  ])('foldCase(%j) = %j', (text, folded) => expect(foldCase(text)).toBe(folded));

  it.each([
    ['  a \u00a0 b\u3000', ['a', 'b'], 'a \u00a0 b'],
    ['\u0085x\u0085', ['x'], 'x'],
    ['\ufeffx', ['\ufeffx'], '\ufeffx'],
    ['', [], ''],
  ])('splits and trims %j', (text, fields, trimmed) => {
    expect(splitFields(text)).toEqual(fields);
    expect(trimUnicodeSpace(text)).toBe(trimmed);
  });
});
