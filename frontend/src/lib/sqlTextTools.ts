// SQL text operations of the interface: splitting, quoting, literals, copy formats and the
// formatter. Pure functions; the dialect is a session kind.

import type { Cell, Column } from '@/api/gen/types';

export interface StatementPiece {
  from: number;
  to: number;
  text: string;
}

export const isMysqlFamily = (dialect: string) => dialect === 'mysql' || dialect === 'mariadb';
const isDollarFamily = (dialect: string) => dialect === 'postgres' || dialect === 'duckdb';

// PostgreSQL and DuckDB take every character beyond ASCII as a letter of a tag.
const DOLLAR_OPENER = /\$(?:[A-Za-z_\u0080-\uffff][A-Za-z0-9_\u0080-\uffff]*)?\$/y;
const NAME_CHAR = /[A-Za-z0-9_$\u0080-\uffff]/;

// `start` is the offset just after the opening quote.
export function skipQuoted(text: string, start: number, quote: string, dialect: string): number {
  const backslashes = isMysqlFamily(dialect) && quote !== '`';
  let i = start;
  while (i < text.length) {
    const ch = text[i];
    if (backslashes && ch === '\\') {
      i += 2;
      continue;
    }
    if (ch === quote) {
      if (text[i + 1] === quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i++;
  }
  return text.length;
}

// The "$tag$" or "$$" opening a dollar-quoted body at i, or null.
export function dollarMarkerAt(text: string, i: number): string | null {
  // "$" continues a name ("a$b$"), but not a run that began with "$" (a parameter, or the
  // closing tag of a body just read).
  let start = i;
  while (start > 0 && NAME_CHAR.test(text[start - 1])) start--;
  if (start < i && /[A-Za-z_\u0080-\uffff]/.test(text[start])) return null;
  DOLLAR_OPENER.lastIndex = i;
  return DOLLAR_OPENER.exec(text)?.[0] ?? null;
}

// The end of a line comment, block comment or dollar-quoted body starting at i, or -1.
function skipCommentOrDollar(text: string, i: number, dialect: string): number {
  const c = text[i];
  const next = text[i + 1];
  if ((c === '-' && next === '-') || (c === '#' && isMysqlFamily(dialect))) {
    const nl = text.indexOf('\n', i);
    return nl < 0 ? text.length : nl;
  }
  if (c === '/' && next === '*') {
    const end = text.indexOf('*/', i + 2);
    return end < 0 ? text.length : end + 2;
  }
  // A "$" inside a name ("a$b$") opens nothing.
  const marker = c === '$' && isDollarFamily(dialect) ? dollarMarkerAt(text, i) : null;
  if (marker) {
    const end = text.indexOf(marker, i + marker.length);
    return end < 0 ? text.length : end + marker.length;
  }
  return -1;
}

export function stripComments(text: string, dialect: string): string {
  const line = isMysqlFamily(dialect) ? /(?:--|#)[^\n]*/g : /--[^\n]*/g;
  return text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(line, ' ');
}

// psql's reading of PostgreSQL's BEGIN ATOMIC bodies: in a statement that begins CREATE [OR
// REPLACE] FUNCTION|PROCEDURE, BEGIN ... END (and CASE ... END inside) hold semicolons.
class SqlBodyWords {
  private first: string[] = [];
  private depth = 0;
  private parens = 0;

  reset() {
    this.first = [];
    this.depth = 0;
    this.parens = 0;
  }

  paren(c: string) {
    this.parens += c === '(' ? 1 : this.parens > 0 ? -1 : 0;
  }

  word(w: string) {
    const upper = w.toUpperCase();
    if (this.first.length < 4) this.first.push(upper);
    const f = this.first;
    const at = f[1] === 'OR' && f[2] === 'REPLACE' ? 3 : 1;
    if (f[0] !== 'CREATE' || (f[at] !== 'FUNCTION' && f[at] !== 'PROCEDURE') || this.parens > 0) return;
    if (upper === 'BEGIN' || (upper === 'CASE' && this.depth > 0)) this.depth++;
    else if (upper === 'END' && this.depth > 0) this.depth--;
  }

  open() {
    return this.depth > 0;
  }
}

export function splitStatements(text: string, dialect: string): StatementPiece[] {
  const pieces: StatementPiece[] = [];
  const close = (a: number, b: number) => {
    const raw = text.slice(a, b);
    const trimmed = raw.trim();
    if (stripComments(trimmed, dialect).trim() === '') return;
    const from = a + (raw.length - raw.trimStart().length);
    pieces.push({ from, to: from + trimmed.length, text: trimmed });
  };
  let start = 0;
  let i = 0;
  const body = dialect === 'postgres' ? new SqlBodyWords() : null;
  while (i < text.length) {
    const c = text[i];
    if (c === "'" || c === '"' || c === '`') {
      i = skipQuoted(text, i + 1, c, dialect);
      continue;
    }
    const skipped = skipCommentOrDollar(text, i, dialect);
    if (skipped >= 0) {
      i = skipped;
      continue;
    }
    if (body && /[A-Za-z_]/.test(c) && !(i > 0 && NAME_CHAR.test(text[i - 1]))) {
      let end = i + 1;
      while (end < text.length && NAME_CHAR.test(text[end])) end++;
      body.word(text.slice(i, end));
      i = end;
      continue;
    }
    if (body && (c === '(' || c === ')')) body.paren(c);
    if (c === ';' && !body?.open()) {
      close(start, i);
      start = i + 1;
      body?.reset();
    }
    i++;
  }
  close(start, text.length);
  return pieces;
}

export function statementAtCursor(text: string, cursor: number, dialect: string): StatementPiece | null {
  const pieces = splitStatements(text, dialect);
  if (pieces.length === 0) return null;
  const inside = pieces.find((p) => p.from <= cursor && cursor <= p.to + 1);
  if (inside) return inside;
  const before = pieces.filter((p) => p.to <= cursor);
  return before.length ? before[before.length - 1] : pieces[0];
}

const NUMERIC_TYPE =
  /^(?:int|integer|smallint|bigint|tinyint|mediumint|int2|int4|int8|long|serial|bigserial|smallserial|numeric|decimal|real|double|float|float4|float8|money|oid|year|bit)\b/i;

export function isNumericType(type: string): boolean {
  return NUMERIC_TYPE.test(type.replace(/^unsigned /i, '').trim());
}

export function isBinaryType(type: string): boolean {
  return /bytea|blob|binary/i.test(type);
}

// A binary cell's text is its bytes in hex: PostgreSQL's own \x form, which it reads back as
// bytes; elsewhere "0x" and the digits, which those engines would store as text. Such cells
// are written as binary literals and not edited as text.
export function hexCellEditable(dialect: SqlDialect, type: string): boolean {
  return dialectKind(dialect) === 'postgres' || !isBinaryType(type);
}

function binaryLiteral(kind: string, hex: string): string {
  if (kind === 'duckdb') return "'" + (hex.match(/../g) ?? []).map((h) => '\\x' + h.toUpperCase()).join('') + "'::BLOB";
  return `X'${hex}'`;
}

export function isJsonType(type: string): boolean {
  return /^jsonb?$/i.test(type.trim());
}

export function prettyJson(text: string): string | null {
  const t = text.trim();
  if (!t.startsWith('{') && !t.startsWith('[')) return null;
  try {
    return JSON.stringify(JSON.parse(t), null, 2);
  } catch {
    return null;
  }
}

// A session's dialect with how its string literals read a backslash (SessionInfo's
// backslashEscapes): MySQL and MariaDB without NO_BACKSLASH_ESCAPES, PostgreSQL with
// standard_conforming_strings off. A bare kind stands for the server's default.
export interface SessionDialect {
  kind: string;
  backslashEscapes: boolean;
}
export type SqlDialect = string | SessionDialect;

export const dialectKind = (d: SqlDialect): string => (typeof d === 'string' ? d : d.kind);
const backslashEscapes = (d: SqlDialect): boolean => (typeof d === 'string' ? isMysqlFamily(d) : d.backslashEscapes);

export function sessionDialect(kind: string | undefined, escapes: boolean | undefined): SessionDialect {
  const k = kind ?? 'postgres';
  return { kind: k, backslashEscapes: escapes ?? isMysqlFamily(k) };
}

export function quoteIdent(dialect: SqlDialect, name: string): string {
  if (isMysqlFamily(dialectKind(dialect))) return '`' + name.replace(/`/g, '``') + '`';
  return '"' + name.replace(/"/g, '""') + '"';
}

export function qualifiedTable(dialect: SqlDialect, schema: string | undefined, table: string): string {
  const kind = dialectKind(dialect);
  const qualify = !!schema && ((kind === 'postgres' && schema !== 'public') || (kind === 'duckdb' && schema !== 'main'));
  return qualify ? `${quoteIdent(kind, schema!)}.${quoteIdent(kind, table)}` : quoteIdent(kind, table);
}

const BARE_NUMBER = /^-?\d+(?:\.\d+)?$/;

export function sqlLiteral(dialect: SqlDialect, value: Cell | undefined, columnType = ''): string {
  if (value === null || value === undefined) return 'NULL';
  if (columnType && isNumericType(columnType) && BARE_NUMBER.test(value.trim())) return value.trim();
  if (columnType && !hexCellEditable(dialect, columnType) && /^0x(?:[0-9a-fA-F]{2})*$/.test(value)) {
    return binaryLiteral(dialectKind(dialect), value.slice(2));
  }
  const quoted = (text: string) => "'" + text.replace(/'/g, "''") + "'";
  if (!backslashEscapes(dialect) || !value.includes('\\')) return quoted(value);
  const doubled = value.replace(/\\/g, '\\\\');
  // PostgreSQL reads backslashes in E'...' whatever its setting; MySQL in every string.
  return isMysqlFamily(dialectKind(dialect)) ? quoted(doubled) : 'E' + quoted(doubled);
}

export function buildInsertSql(dialect: SqlDialect, schema: string, table: string, columns: Column[], row: readonly Cell[]): string {
  const names = columns.map((c) => quoteIdent(dialect, c.name)).join(', ');
  const values = columns.map((c, i) => sqlLiteral(dialect, row[i] ?? null, c.type)).join(', ');
  return `INSERT INTO ${qualifiedTable(dialect, schema, table)} (${names}) VALUES (${values});`;
}

export function csvRow(values: readonly (Cell | undefined)[]): string {
  return values
    .map((v) => {
      if (v === null || v === undefined) return '';
      return /[",\r\n]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v;
    })
    .join(',');
}

const EXPLAIN_PREFIX: Record<string, [string, string]> = {
  sqlite: ['EXPLAIN QUERY PLAN ', 'EXPLAIN QUERY PLAN '],
  postgres: ['EXPLAIN (FORMAT JSON) ', 'EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) '],
  duckdb: ['EXPLAIN (FORMAT JSON) ', 'EXPLAIN (ANALYZE, FORMAT JSON) '],
  mariadb: ['EXPLAIN FORMAT=JSON ', 'ANALYZE FORMAT=JSON '],
  mysql: ['EXPLAIN FORMAT=TREE ', 'EXPLAIN ANALYZE '],
};

export function explainStatement(text: string, dialect: string, analyze = false): string {
  const t = text.trim().replace(/(?:;\s*)+$/, '').trimEnd();
  if (/^\s*explain\b/i.test(t)) return t;
  const [plain, withAnalyze] = EXPLAIN_PREFIX[dialect] ?? EXPLAIN_PREFIX.mysql;
  return (analyze ? withAnalyze : plain) + t;
}

export function isReadOnlyQuery(text: string, dialect: string): boolean {
  const body = stripComments(text, dialect).trim().replace(/^\(+\s*/, '');
  const word = (/^[A-Za-z_]+/.exec(body)?.[0] ?? '').toUpperCase();
  if (word === 'WITH') return !/\b(?:INSERT|UPDATE|DELETE|MERGE|REPLACE)\b/i.test(body);
  return word === 'SELECT' || word === 'VALUES' || word === 'TABLE';
}

// ---------------------------------------------------------------------------------------
// Formatter: changes only the white space between tokens and the case of keywords. Every
// other token (names, strings, comments, ";") stays as written and in its place.

const CLAUSES = [
  'LEFT OUTER JOIN', 'RIGHT OUTER JOIN', 'FULL OUTER JOIN', 'INNER JOIN', 'LEFT JOIN', 'RIGHT JOIN',
  'FULL JOIN', 'CROSS JOIN', 'ORDER BY', 'GROUP BY', 'UNION ALL', 'INSERT INTO', 'DELETE FROM',
  'ON CONFLICT', 'SELECT', 'FROM', 'WHERE', 'HAVING', 'LIMIT', 'OFFSET', 'RETURNING', 'VALUES',
  'UPDATE', 'SET', 'JOIN', 'UNION',
].map((k) => k.split(' '));

// Words written in upper case wherever they stand: the clause words and the reserved words
// that sit beside them. None is a name that differs by case on any engine.
const KEYWORDS = new Set([
  ...CLAUSES.flat(),
  'AND', 'OR', 'NOT', 'ON', 'IN', 'AS', 'ASC', 'DESC', 'IS', 'NULL', 'LIKE', 'ILIKE', 'BETWEEN', 'EXISTS',
  'CASE', 'WHEN', 'THEN', 'ELSE', 'END', 'DISTINCT', 'ALL', 'INTO', 'USING', 'WITH', 'TRUE', 'FALSE',
]);

type TokenKind = 'space' | 'raw' | 'line' | 'word' | 'punct';
type Token = { kind: TokenKind; text: string };

function tokenize(text: string, dialect: string): Token[] {
  const tokens: Token[] = [];
  const mysql = isMysqlFamily(dialect);
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    let end: number;
    let kind: TokenKind;
    if (/\s/.test(c)) {
      end = i;
      while (end < text.length && /\s/.test(text[end])) end++;
      kind = 'space';
    } else if (c === "'" || c === '"' || c === '`') {
      end = skipQuoted(text, i + 1, c, dialect);
      kind = 'raw';
    } else if (dialect === 'postgres' && (c === 'E' || c === 'e') && text[i + 1] === "'") {
      // An escape string: a backslash escapes the next character.
      end = skipQuoted(text, i + 2, "'", 'mysql');
      kind = 'raw';
    } else if ((c === '-' && text[i + 1] === '-') || (c === '#' && mysql)) {
      const nl = text.indexOf('\n', i);
      end = nl < 0 ? text.length : nl;
      kind = 'line';
    } else if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      end = close < 0 ? text.length : close + 2;
      kind = 'raw';
    } else if (c === '$' && skipCommentOrDollar(text, i, dialect) > i) {
      // A dollar-quoted body, kept whole.
      end = skipCommentOrDollar(text, i, dialect);
      kind = 'raw';
    } else if (/[A-Za-z_]/.test(c)) {
      end = i + 1;
      while (end < text.length && /[A-Za-z0-9_$]/.test(text[end])) end++;
      kind = 'word';
    } else {
      end = i + 1;
      kind = 'punct';
    }
    const raw = text.slice(i, end);
    tokens.push({ kind, text: kind === 'line' ? raw.trimEnd() : raw });
    i = end;
  }
  return tokens;
}

// How many tokens the clause starting at i spans, or 0.
function clauseLength(tokens: Token[], i: number, words: string[]): number {
  let at = i;
  for (let w = 0; w < words.length; w++) {
    if (w > 0) {
      if (tokens[at]?.kind !== 'space') return 0;
      at++;
    }
    const t = tokens[at];
    if (t?.kind !== 'word' || t.text.toUpperCase() !== words[w]) return 0;
    at++;
  }
  return at - i;
}

const isDot = (t: Token | undefined) => t?.kind === 'punct' && t.text === '.';

export function formatSql(text: string, dialect: string): string {
  // A DELIMITER line is read line by line by the mysql client: the text is left as it is.
  if (isMysqlFamily(dialect) && /^\s*delimiter\s/im.test(text)) return text.trim();
  const tokens = tokenize(text, dialect);
  let out = '';
  let depth = 0;
  let indent = '';
  let statementDone = false;
  const dropSpaces = () => {
    out = out.replace(/[ \t]+$/, '');
  };
  const newline = (next: string) => {
    dropSpaces();
    if (out !== '' && !out.endsWith('\n')) out += '\n';
    indent = next;
    out += next;
  };
  // A line comment right after token i, on the same line, stays on that line.
  const trailingComment = (i: number): number => {
    let at = i + 1;
    if (tokens[at]?.kind === 'space' && !tokens[at].text.includes('\n')) at++;
    return tokens[at]?.kind === 'line' ? at : -1;
  };
  const emitComment = (at: number) => {
    dropSpaces();
    out += (out === '' || out.endsWith('\n') ? '' : ' ') + tokens[at].text + '\n' + indent;
  };
  const skipSpace = (i: number) => (tokens[i + 1]?.kind === 'space' ? i + 1 : i);

  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.kind === 'space') {
      if (out !== '' && !/[\n (]$/.test(out)) out += ' ';
      continue;
    }
    if (statementDone) {
      // The next statement (or a comment before it) starts after an empty line.
      statementDone = false;
      out = out.replace(/\s+$/, '') + '\n\n';
      indent = '';
    }
    if (t.kind === 'line') {
      // A comment on a line of its own keeps a line of its own.
      const alone = tokens[i - 1]?.kind === 'space' && tokens[i - 1].text.includes('\n');
      if (alone && out !== '' && !out.endsWith('\n')) {
        newline(indent);
        out += t.text + '\n' + indent;
        continue;
      }
      emitComment(i);
      continue;
    }
    if (t.kind === 'punct') {
      if (t.text === '(') {
        depth++;
        out += '(';
      } else if (t.text === ')') {
        depth = Math.max(0, depth - 1);
        dropSpaces();
        out += ')';
      } else if (t.text === ',') {
        dropSpaces();
        out += ',';
        if (depth === 0) {
          const c = trailingComment(i);
          if (c >= 0) {
            emitComment(c);
            i = skipSpace(c);
          } else {
            newline('  ');
            i = skipSpace(i);
          }
        } else {
          out += ' ';
          i = skipSpace(i);
        }
      } else if (t.text === ';') {
        dropSpaces();
        out += ';';
        depth = 0;
        const c = trailingComment(i);
        if (c >= 0) {
          out += ' ' + tokens[c].text;
          i = c;
        }
        statementDone = true;
      } else {
        out += t.text;
      }
      continue;
    }
    if (t.kind === 'raw') {
      out += t.text;
      continue;
    }
    const qualified = isDot(tokens[i - 1]) || isDot(tokens[i + 1]);
    const upper = t.text.toUpperCase();
    if (depth === 0 && !qualified) {
      const clause = CLAUSES.find((words) => clauseLength(tokens, i, words) > 0);
      if (clause) {
        newline('');
        const keyword = clause.join(' ');
        out += keyword;
        i += clauseLength(tokens, i, clause) - 1;
        if (keyword === 'SELECT' || keyword === 'SET') {
          const c = trailingComment(i);
          if (c >= 0) {
            indent = '  ';
            emitComment(c);
            i = skipSpace(c);
          } else {
            newline('  ');
            i = skipSpace(i);
          }
        }
        continue;
      }
      if (upper === 'AND' || upper === 'OR') {
        newline('  ');
        out += upper;
        continue;
      }
    }
    out += KEYWORDS.has(upper) && !qualified ? upper : t.text;
  }
  return out.trim();
}
