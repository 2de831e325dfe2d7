import {
  autocompletion,
  type Completion as CmCompletion,
  type CompletionContext,
  type CompletionResult,
  type CompletionSource,
} from '@codemirror/autocomplete';
import { javascript } from '@codemirror/lang-javascript';
import { keywordCompletionSource, MariaSQL, MySQL, PostgreSQL, schemaCompletionSource, SQLDialect, SQLite } from '@codemirror/lang-sql';
import { LanguageSupport } from '@codemirror/language';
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

// DuckDB reads PostgreSQL's quoting and casts, but completion offers its own words, not
// PostgreSQL's (PL/pgSQL settings and server functions DuckDB does not have).
// DuckDB's own keyword list (duckdb_keywords() of DuckDB 1.x).
const duckdbWords = [
  'abort absolute access action add admin after aggregate all also alter always analyse analyze and anti any',
  'array as asc asof assertion assignment asymmetric at attach attribute authorization backward before begin',
  'between bigint binary bit boolean both by cache call called cascade cascaded case cast catalog centuries',
  'century chain char character characteristics check checkpoint class close cluster coalesce collate collation',
  'column columns comment comments commit committed compression concurrently configuration conflict connection',
  'constraint constraints content continue conversion copy cost create cross csv cube current cursor cycle data',
  'database day days deallocate dec decade decades decimal declare default defaults deferrable deferred definer',
  'delete delimiter delimiters depends desc describe detach dictionary disable discard distinct do document',
  'domain double drop each else enable encoding encrypted end enum error escape event except exclude excluding',
  'exclusive execute exists explain export export_state extension extensions external extract false family fetch',
  'filter first float following for force foreign forward freeze from full function functions generated glob',
  'global grant granted group grouping grouping_id groups handler having header hold hour hours identity if',
  'ignore ilike immediate immutable implicit import in include including increment index indexes inherit inherits',
  'initially inline inner inout input insensitive insert install instead int integer intersect interval into',
  'invoker is isnull isolation join json key label lambda language large last lateral leading leakproof left',
  'level like limit listen load local location lock locked logged macro map mapping match matched materialized',
  'maxvalue merge method microsecond microseconds millennia millennium millisecond milliseconds minute minutes',
  'minvalue mode month months move name names national natural nchar new next no none not nothing notify notnull',
  'nowait null nullif nulls numeric object of off offset oids old on only operator option options or order',
  'ordinality others out outer over overlaps overlay overriding owned owner parallel parser partial partition',
  'partitioned passing password percent persistent pivot pivot_longer pivot_wider placing plans policy position',
  'positional pragma preceding precision prepare prepared preserve primary prior privileges procedural procedure',
  'program publication qualify quarter quarters quote range read real reassign recheck recursive ref references',
  'referencing refresh reindex relative release rename repeatable replace replica reset respect restart restrict',
  'returning returns revoke right role rollback rollup row rows rule sample savepoint schema schemas scope scroll',
  'search second seconds secret security select semi sequence sequences serializable server session set setof',
  'sets share show similar simple skip smallint snapshot some sorted source sql stable standalone start statement',
  'statistics stdin stdout storage stored strict strip struct subscription substring summarize symmetric sysid',
  'system table tables tablesample tablespace target temp template temporary text then ties time timestamp to',
  'trailing transaction transform treat trigger trim true truncate trusted try_cast type types unbounded',
  'uncommitted unencrypted union unique unknown unlisten unlogged unpack unpivot until update use user using',
  'vacuum valid validate validator value values varchar variable variadic varying verbose version view views',
  'virtual volatile week weeks when where whitespace window with within without work wrapper write xml',
  'xmlattributes xmlconcat xmlelement xmlexists xmlforest xmlnamespaces xmlparse xmlpi xmlroot xmlserialize',
  'xmltable year years yes zone',
].join(' ');
const duckdbTypes =
  'bigint bit bitstring blob boolean bool date decimal double enum float hugeint integer interval json list ' +
  'map numeric real smallint struct time timestamp timestamptz tinyint ubigint uhugeint uinteger union usmallint ' +
  'utinyint uuid varchar';
export const DuckDB = SQLDialect.define({
  ...PostgreSQL.spec,
  keywords: duckdbWords,
  types: duckdbTypes,
});

export function sqlDialectOf(dialect: EditorDialect): SQLDialect {
  switch (dialect) {
    case 'duckdb':
      return DuckDB;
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

// Command names, offered only for the first word of a line. The list may still be on its way
// from the server: a completion asked for meanwhile answers once it has arrived.
export function redisCompletionSource(
  commands: readonly RedisCommandInfo[] | PromiseLike<readonly RedisCommandInfo[]>,
): CompletionSource {
  if (!isCommandList(commands)) {
    const ready = Promise.resolve(commands).then(redisCompletionSource);
    return async (ctx) => (await ready)(ctx);
  }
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

function isCommandList(commands: readonly RedisCommandInfo[] | PromiseLike<readonly RedisCommandInfo[]>): commands is readonly RedisCommandInfo[] {
  return Array.isArray(commands);
}

export interface LanguageInput {
  dialect: EditorDialect;
  completion?: Completion | null;
  collections?: readonly string[];
  redisCommands?: readonly RedisCommandInfo[] | PromiseLike<readonly RedisCommandInfo[]>;
}

export function languageExtension({ dialect, completion, collections, redisCommands }: LanguageInput): Extension {
  if (dialect === 'mongodb') {
    const lang = javascript();
    return [lang, lang.language.data.of({ autocomplete: mongoCompletionSource(collections ?? []) })];
  }
  if (dialect === 'redis') {
    if (!redisCommands) return [];
    return autocompletion({ override: [redisCompletionSource(redisCommands)], activateOnTyping: true, icons: true });
  }
  const schemas = completion?.schemas ?? {};
  const hasSchema = Object.keys(schemas).length > 0;
  const d = sqlDialectOf(dialect);
  const names = schemaCompletionSource({
    dialect: d,
    schema: hasSchema ? schemas : undefined,
    defaultSchema: hasSchema && completion?.defaultSchema ? completion.defaultSchema : undefined,
  });
  return new LanguageSupport(d.language, [
    d.language.data.of({ autocomplete: names }),
    d.language.data.of({ autocomplete: keywordsOutsidePaths(keywordCompletionSource(d, false)) }),
  ]);
}

// After "c." only the names under c fit: no keyword is offered there.
export function keywordsOutsidePaths(source: CompletionSource): CompletionSource {
  return (ctx) => (/\.\s*["`]?[\w$]*$/.test(ctx.state.sliceDoc(Math.max(0, ctx.pos - 200), ctx.pos)) ? null : source(ctx));
}
