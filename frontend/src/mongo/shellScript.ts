// The interface's own reading of a shell script: where statements begin and end (to run the
// one under the cursor), how a collection is written, and the label of a result.

export interface StatementSpan {
  text: string;
  from: number;
  to: number;
}

const REGEX_AFTER = new Set(['(', ',', ':', '[', '!', '&', '|', '?', '{', '}', ';', '=']);
const BLANK = new Set([' ', '\t', '\n', '\r']);

// The first position at or after i that is neither blank nor inside a comment.
function nextSignificant(s: string, i: number): number {
  while (i < s.length) {
    if (BLANK.has(s[i])) i++;
    else if (s.startsWith('//', i)) {
      const nl = s.indexOf('\n', i);
      i = nl < 0 ? s.length : nl + 1;
    } else if (s.startsWith('/*', i)) {
      const end = s.indexOf('*/', i + 2);
      i = end < 0 ? s.length : end + 2;
    } else break;
  }
  return i;
}

export function splitShellScript(script: string): StatementSpan[] {
  const out: StatementSpan[] = [];
  let depth = 0;
  let start = -1;
  let end = -1;
  let last: string | null = null;
  const close = () => {
    if (start >= 0) out.push({ text: script.slice(start, end), from: start, to: end });
    start = -1;
    end = -1;
    last = null;
  };
  const extend = (a: number, b: number) => {
    if (start < 0) start = a;
    end = b;
    last = script[b - 1];
  };
  let i = 0;
  while (i < script.length) {
    const c = script[i];
    if (script.startsWith('//', i)) {
      const nl = script.indexOf('\n', i);
      i = nl < 0 ? script.length : nl;
      continue;
    }
    if (script.startsWith('/*', i)) {
      const e = script.indexOf('*/', i + 2);
      i = e < 0 ? script.length : e + 2;
      continue;
    }
    if (c === "'" || c === '"' || c === '`') {
      let j = i + 1;
      while (j < script.length && script[j] !== c) j += script[j] === '\\' ? 2 : 1;
      const stop = Math.min(j + 1, script.length);
      extend(i, stop);
      i = stop;
      continue;
    }
    if (c === '/' && (last === null || REGEX_AFTER.has(last))) {
      let j = i + 1;
      let inClass = false;
      while (j < script.length && script[j] !== '\n') {
        const d = script[j];
        if (d === '\\') {
          j += 2;
          continue;
        }
        if (d === '[') inClass = true;
        else if (d === ']') inClass = false;
        else if (d === '/' && !inClass) break;
        j++;
      }
      j = Math.min(j + 1, script.length);
      while (j < script.length && /[A-Za-z]/.test(script[j])) j++;
      extend(i, j);
      i = j;
      continue;
    }
    if (c === ' ' || c === '\t') {
      i++;
      continue;
    }
    if (c === '\n' || c === '\r') {
      if (depth === 0 && start >= 0 && script[nextSignificant(script, i)] !== '.') close();
      i++;
      continue;
    }
    if (c === ';' && depth === 0) {
      close();
      i++;
      continue;
    }
    if (c === '(' || c === '[' || c === '{') depth++;
    else if ((c === ')' || c === ']' || c === '}') && depth > 0) depth--;
    extend(i, i + 1);
    i++;
  }
  close();
  return out;
}

export function statementAt(script: string, cursor: number): StatementSpan | null {
  const spans = splitShellScript(script);
  if (spans.length === 0) return null;
  const inside = spans.find((s) => s.from <= cursor && cursor <= s.to + 1);
  if (inside) return inside;
  const before = spans.filter((s) => s.to <= cursor);
  if (before.length > 0) return before[before.length - 1];
  return spans[0];
}

export function collectionAccessor(name: string): string {
  if (/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name)) return `db.${name}`;
  return `db.getCollection('${name.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}')`;
}

export function resultLabel(statement: string): string {
  const m = /\.\s*([A-Za-z_$][A-Za-z0-9_$]*)\s*\(/.exec(statement);
  return m ? m[1] : 'shell';
}
