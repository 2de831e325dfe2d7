import { readStorage, writeStorage } from '@/lib/storage';
import { dollarMarkerAt } from '@/lib/sqlTextTools';

export const PARAMS_KEY_PREFIX = 'brume.params.';

interface Occurrence {
  name: string;
  from: number;
  to: number;
}

const isWord = (c: string | undefined) => !!c && /[A-Za-z0-9_]/.test(c);
const isMysql = (d: string) => d === 'mysql' || d === 'mariadb';
const hasDollarQuotes = (d: string) => d === 'postgres' || d === 'duckdb';

// Every ":name" outside quoted text, comments and dollar-quoted bodies, in one pass.
function occurrences(text: string, dialect: string): Occurrence[] {
  if (dialect === 'mongodb' || dialect === 'redis') return [];
  const mysql = isMysql(dialect);
  const dollar = hasDollarQuotes(dialect);
  const out: Occurrence[] = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    const c = text[i];
    if (c === "'" || c === '"' || c === '`') {
      i++;
      while (i < n) {
        if (mysql && c !== '`' && text[i] === '\\') i += 2;
        else if (text[i] === c) {
          if (text[i + 1] === c) i += 2;
          else break;
        } else i++;
      }
      i++;
    } else if ((c === '-' && text[i + 1] === '-') || (mysql && c === '#')) {
      while (i < n && text[i] !== '\n') i++;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (dollar && c === '$') {
      const marker = dollarMarkerAt(text, i);
      if (marker) {
        const end = text.indexOf(marker, i + marker.length);
        i = end < 0 ? n : end + marker.length;
      } else i++;
    } else if (c === ':') {
      const next = text[i + 1];
      const prev = text[i - 1];
      if (next === ':') i += 2;
      else if (next && /[A-Za-z_]/.test(next) && !(isWord(prev) || prev === '$' || prev === ':')) {
        let j = i + 2;
        while (j < n && isWord(text[j])) j++;
        out.push({ name: text.slice(i + 1, j), from: i, to: j });
        i = j;
      } else i++;
    } else i++;
  }
  return out;
}

export function scanParams(text: string, dialect: string): string[] {
  return [...new Set(occurrences(text, dialect).map((o) => o.name))];
}

export function paramLiteral(entered: string, dialect: string): string {
  const t = entered.trim();
  if (/^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/.test(t)) return t;
  const word = t.toUpperCase();
  if (word === 'NULL' || word === 'TRUE' || word === 'FALSE') return word;
  if (t.length >= 2 && t.startsWith("'") && t.endsWith("'")) return t;
  const escaped = isMysql(dialect) ? entered.replace(/\\/g, '\\\\') : entered;
  return `'${escaped.replace(/'/g, "''")}'`;
}

export function bindParams(text: string, values: Record<string, string>, dialect: string): string {
  let out = '';
  let at = 0;
  for (const o of occurrences(text, dialect)) {
    if (!Object.prototype.hasOwnProperty.call(values, o.name)) continue;
    out += text.slice(at, o.from) + paramLiteral(values[o.name], dialect);
    at = o.to;
  }
  return out + text.slice(at);
}

export function rememberedParams(sessionKey: string): Record<string, string> {
  try {
    const v: unknown = JSON.parse(readStorage(PARAMS_KEY_PREFIX + sessionKey) ?? '');
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out: Record<string, string> = {};
    for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
    return out;
  } catch {
    return {};
  }
}

export function rememberParams(sessionKey: string, values: Record<string, string>): void {
  writeStorage(PARAMS_KEY_PREFIX + sessionKey, JSON.stringify({ ...rememberedParams(sessionKey), ...values }));
}
