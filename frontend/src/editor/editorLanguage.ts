import {
  autocompletion,
  type Completion as CmCompletion,
  type CompletionContext,
  type CompletionResult,
  type CompletionSource,
} from '@codemirror/autocomplete';
import { javascript } from '@codemirror/lang-javascript';
import { MariaSQL, MySQL, PostgreSQL, SQLite, sql, type SQLDialect } from '@codemirror/lang-sql';
import type { Extension } from '@codemirror/state';
import type { Completion } from '@/api/gen/types';

export type EditorDialect = 'postgres' | 'mysql' | 'mariadb' | 'sqlite' | 'duckdb' | 'mongodb' | 'redis' | string;

export interface RedisCommandInfo {
  name: string;
  summary: string;
  group: string;
}

export const COLLECTION_METHODS = [
  'aggregate', 'countDocuments', 'createIndex', 'deleteMany', 'deleteOne', 'distinct', 'drop', 'dropIndex',
  'estimatedDocumentCount', 'find', 'findOne', 'findOneAndDelete', 'findOneAndReplace', 'findOneAndUpdate',
  'insertMany', 'insertOne', 'replaceOne', 'updateMany', 'updateOne',
];
export const CURSOR_METHODS = ['sort', 'limit', 'skip', 'projection'];

// DuckDB speaks close enough to PostgreSQL for highlighting and completion.
export function sqlDialectOf(dialect: EditorDialect): SQLDialect {
  switch (dialect) {
    case 'mysql':
      return MySQL;
    case 'mariadb':
      return MariaSQL;
    case 'sqlite':
      return SQLite;
    default:
      return PostgreSQL;
  }
}

const methodOption = (name: string): CmCompletion => ({ label: name, type: 'method', apply: `${name}(` });

// Completion of MongoDB shell text from the words before the cursor on its line.
export function mongoCompletionSource(collections: readonly string[]): CompletionSource {
  return (ctx: CompletionContext): CompletionResult | null => {
    const line = ctx.state.doc.lineAt(ctx.pos);
    const before = ctx.state.sliceDoc(line.from, ctx.pos);
    const chain = /\bdb\.((?:getCollection\([^)]*\)\.)?(?:[\w$]+\.)*)([\w$]*)$/.exec(before);
    if (chain) {
      const word = chain[2];
      const from = ctx.pos - word.length;
      const options: CmCompletion[] =
        chain[1] === ''
          ? [
              ...collections.map((c) => ({ label: c, type: 'class', detail: 'collection' })),
              { label: 'getCollection', type: 'function', apply: "getCollection('')", detail: 'any name' },
              { label: 'runCommand', type: 'function', apply: 'runCommand({ })' },
            ]
          : COLLECTION_METHODS.map(methodOption);
      return { from, options, validFor: /^[\w$]*$/ };
    }
    const cursor = /\)\s*\.([\w$]*)$/.exec(before);
    if (cursor) return { from: ctx.pos - cursor[1].length, options: CURSOR_METHODS.map(methodOption), validFor: /^[\w$]*$/ };
    return null;
  };
}

// Command names, offered only for the first word of a line.
export function redisCompletionSource(commands: readonly RedisCommandInfo[]): CompletionSource {
  const options: CmCompletion[] = commands.map((c) => ({
    label: c.name,
    type: 'keyword',
    detail: c.summary || c.group,
    apply: `${c.name} `,
  }));
  return (ctx) => {
    const line = ctx.state.doc.lineAt(ctx.pos);
    const m = /^\s*([A-Za-z._-]*)$/.exec(ctx.state.sliceDoc(line.from, ctx.pos));
    if (!m) return null;
    return { from: ctx.pos - m[1].length, options, validFor: /^[A-Za-z._-]*$/ };
  };
}

export interface LanguageInput {
  dialect: EditorDialect;
  completion?: Completion | null;
  collections?: readonly string[];
  redisCommands?: readonly RedisCommandInfo[];
}

export function languageExtension({ dialect, completion, collections, redisCommands }: LanguageInput): Extension {
  if (dialect === 'mongodb') {
    const lang = javascript();
    return [lang, lang.language.data.of({ autocomplete: mongoCompletionSource(collections ?? []) })];
  }
  if (dialect === 'redis') {
    if (!redisCommands || redisCommands.length === 0) return [];
    return autocompletion({ override: [redisCompletionSource(redisCommands)], activateOnTyping: true, icons: true });
  }
  const schemas = completion?.schemas ?? {};
  const hasSchema = Object.keys(schemas).length > 0;
  return sql({
    dialect: sqlDialectOf(dialect),
    schema: hasSchema ? schemas : undefined,
    defaultSchema: hasSchema && completion?.defaultSchema ? completion.defaultSchema : undefined,
    upperCaseKeywords: false,
  });
}
