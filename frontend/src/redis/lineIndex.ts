// Where the lines of a long text start, found only as far as they are asked for: a reply
// drawn at its top reads the lines in view and no further, however long it is.
export class LineIndex {
  readonly count: number;
  private readonly starts: Uint32Array;
  private known = 1;

  // count: the text's lines as its sender counted them; 0 counts them here, in one pass.
  constructor(
    private readonly text: string,
    count = 0,
  ) {
    this.count = count > 0 ? count : countLines(text);
    this.starts = new Uint32Array(this.count);
  }

  // Where line i (from 0) starts, and where it ends before its line break.
  start(i: number): number {
    this.reach(i);
    return this.starts[i];
  }

  end(i: number): number {
    if (i + 1 >= this.count) return this.text.length;
    return Math.max(this.start(i), this.start(i + 1) - 1);
  }

  private reach(i: number): void {
    let k = this.known;
    if (i < k) return;
    let at = this.starts[k - 1];
    for (; k <= i; k++) {
      const br = this.text.indexOf('\n', at);
      // A count past the text's own lines leaves the lines after its last empty: they start
      // past its end, as if it ended with a break.
      at = (br === -1 ? this.text.length : br) + 1;
      this.starts[k] = at;
    }
    this.known = k;
  }
}

function countLines(text: string): number {
  let n = 1;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) n++;
  return n;
}
