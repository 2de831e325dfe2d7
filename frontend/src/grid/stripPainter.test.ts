import { describe, expect, it } from 'vitest';
import { MAX_CELL_CHARS } from './gridModel';
import { lineText } from './stripPainter';

// A strip line must show a value as its cell does, and never break into two lines, which
// would put every row below it beside the wrong row number.
describe('lineText', () => {
  it.each([
    ['plain', 'value 12-3', 'value 12-3'],
    ['inner spaces collapse', 'a  b   c', 'a b c'],
    ['line breaks become one space', 'first\nsecond\r\nthird', 'first second third'],
    ['tabs too', 'a\tb', 'a b'],
    ['ends trimmed', '  padded ', 'padded'],
    ['only spaces', '   ', ''],
    ['no-break spaces kept, as a cell keeps them', 'a\u00a0\u00a0b', 'a\u00a0\u00a0b'],
    ['cut where a cell is cut', 'x'.repeat(MAX_CELL_CHARS + 5), 'x'.repeat(MAX_CELL_CHARS)],
  ])('%s', (_name, value, expected) => {
    expect(lineText(value)).toBe(expected);
  });
});
