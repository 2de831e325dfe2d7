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

const DOLLAR_OPENER = /\$(?:[A-Za-z_][A-Za-z0-9_]*)?\$/y;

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
  if (c === '$' && isDollarFamily(dialect)) {
    DOLLAR_OPENER.lastIndex = i;
    const m = DOLLAR_OPENER.exec(text);
    if (m) {
      const end = text.indexOf(m[0], i + m[0].length);
      return end < 0 ? text.length : end + m[0].length;
    }
  }
  return -1;
}

export function stripComments(text: string, dialect: string): string {
  const line = isMysqlFamily(dialect) ? /(?:--|#)[^\n]*/g : /--[^\n]*/g;
  return text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(line, ' ');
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
    if (c === ';') {
      close(start, i);
      start = i + 1;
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

export function quoteIdent(dialect: string, name: string): string {
  if (isMysqlFamily(dialect)) return '`' + name.replace(/`/g, '``') + '`';
  return '"' + name.replace(/"/g, '""') + '"';
}

export function qualifiedTable(dialect: string, schema: string | undefined, table: string): string {
  const qualify = !!schema && ((dialect === 'postgres' && schema !== 'public') || (dialect === 'duckdb' && schema !== 'main'));
  return qualify ? `${quoteIdent(dialect, schema!)}.${quoteIdent(dialect, table)}` : quoteIdent(dialect, table);
}

const BARE_NUMBER = /^-?\d+(?:\.\d+)?$/;

export function sqlLiteral(dialect: string, value: Cell | undefined, columnType = ''): string {
  if (value === null || value === undefined) return 'NULL';
  if (columnType && isNumericType(columnType) && BARE_NUMBER.test(value.trim())) return value.trim();
  const escaped = isMysqlFamily(dialect) ? value.replace(/\\/g, '\\\\') : value;
  return "'" + escaped.replace(/'/g, "''") + "'";
}

export function buildInsertSql(dialect: string, schema: string, table: string, columns: Column[], row: readonly Cell[]): string {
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
// Formatter

const CLAUSES = [
  'LEFT OUTER JOIN', 'RIGHT OUTER JOIN', 'FULL OUTER JOIN', 'INNER JOIN', 'LEFT JOIN', 'RIGHT JOIN',
  'FULL JOIN', 'CROSS JOIN', 'ORDER BY', 'GROUP BY', 'UNION ALL', 'INSERT INTO', 'DELETE FROM',
  'ON CONFLICT', 'SELECT', 'FROM', 'WHERE', 'HAVING', 'LIMIT', 'OFFSET', 'RETURNING', 'VALUES',
  'UPDATE', 'SET', 'JOIN', 'UNION',
].map((k) => k.split(' '));

type Token = { kind: 'space' | 'raw' | 'word' | 'punct'; text: string };

function tokenize(text: string, dialect: string): Token[] {
  const tokens: Token[] = [];
  const mysql = isMysqlFamily(dialect);
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    let end: number;
    let kind: Token['kind'];
    if (/\s/.test(c)) {
      end = i;
      while (end < text.length && /\s/.test(text[end])) end++;
      if (tokens.length && tokens[tokens.length - 1].kind === 'space') {
        i = end;
        continue;
      }
      kind = 'space';
    } else if (c === "'" || c === '"' || c === '`') {
      end = skipQuoted(text, i + 1, c, dialect);
      kind = 'raw';
    } else if ((c === '-' && text[i + 1] === '-') || (c === '#' && mysql)) {
      const nl = text.indexOf('\n', i);
      end = nl < 0 ? text.length : nl;
      kind = 'raw';
    } else if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      end = close < 0 ? text.length : close + 2;
      kind = 'raw';
    } else if (/[A-Za-z_]/.test(c)) {
      end = i + 1;
      while (end < text.length && /[A-Za-z0-9_$]/.test(text[end])) end++;
      kind = 'word';
    } else {
      end = i + 1;
      kind = 'punct';
    }
    tokens.push({ kind, text: kind === 'space' ? ' ' : text.slice(i, end) });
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

function formatStatement(text: string, dialect: string): string {
  const tokens = tokenize(text, dialect);
  let out = '';
  let depth = 0;
  const dropSpaces = () => {
    out = out.replace(/ +$/, '');
  };
  const skipSpace = (i: number) => (tokens[i + 1]?.kind === 'space' ? i + 1 : i);
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.kind === 'space') {
      if (out !== '' && !/[\n (]$/.test(out)) out += ' ';
      continue;
    }
    if (t.kind !== 'word') {
      if (t.kind === 'punct' && t.text === '(') {
        depth++;
        out += '(';
      } else if (t.kind === 'punct' && t.text === ')') {
        depth = Math.max(0, depth - 1);
        dropSpaces();
        out += ')';
      } else if (t.kind === 'punct' && t.text === ',') {
        dropSpaces();
        out += depth === 0 ? ',\n  ' : ', ';
        i = skipSpace(i);
      } else {
        out += t.text;
      }
      continue;
    }
    if (depth > 0) {
      out += t.text;
      continue;
    }
    const clause = CLAUSES.find((words) => clauseLength(tokens, i, words) > 0);
    if (clause) {
      dropSpaces();
      if (out !== '' && !out.endsWith('\n')) out += '\n';
      const keyword = clause.join(' ');
      out += keyword;
      i += clauseLength(tokens, i, clause) - 1;
      if (keyword === 'SELECT' || keyword === 'SET') {
        out += '\n  ';
        i = skipSpace(i);
      }
      continue;
    }
    const upper = t.text.toUpperCase();
    if (upper === 'AND' || upper === 'OR') {
      dropSpaces();
      out += '\n  ' + upper;
      continue;
    }
    out += t.text;
  }
  return out.trim();
}

export function formatSql(text: string, dialect: string): string {
  const pieces = splitStatements(text, dialect);
  if (pieces.length === 0) return text.trim();
  return pieces.map((p) => formatStatement(p.text, dialect) + ';').join('\n\n');
}
