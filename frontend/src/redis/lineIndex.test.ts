import { describe, expect, it } from 'vitest';
import { LineIndex } from './lineIndex';

const lines = (index: LineIndex, text: string) => Array.from({ length: index.count }, (_, i) => text.slice(index.start(i), index.end(i)));

describe('line index', () => {
  it.each([
    ['', ['']],
    ['one', ['one']],
    ['a\nbc\nd', ['a', 'bc', 'd']],
    ['ends\n', ['ends', '']],
    ['\n\n', ['', '', '']],
    ['é\r\n"x"', ['é\r', '"x"']],
  ])('cuts %j into its lines, counted or given', (text, expected) => {
    expect(lines(new LineIndex(text), text)).toEqual(expected);
    expect(lines(new LineIndex(text, expected.length), text)).toEqual(expected);
  });

  it('reads no further than the lines asked for', () => {
    const text = 'a\nb\nc\nd';
    const index = new LineIndex(text, 4);
    expect(text.slice(index.start(2), index.end(2))).toBe('c');
    expect(text.slice(index.start(0), index.end(0))).toBe('a');
    expect(index.end(3)).toBe(text.length);
  });

  it('leaves lines past a wrong count empty rather than failing', () => {
    const text = 'a\nb';
    expect(lines(new LineIndex(text, 4), text)).toEqual(['a', 'b', '', '']);
  });
});
