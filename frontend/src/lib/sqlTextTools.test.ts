import { describe, expect, it } from 'vitest';
import {
  buildInsertSql,
  csvRow,
  explainStatement,
  formatSql,
  isJsonType,
  isNumericType,
  isReadOnlyQuery,
  prettyJson,
  qualifiedTable,
  quoteIdent,
  splitStatements,
  sqlLiteral,
  statementAtCursor,
  stripComments,
} from './sqlTextTools';

describe('splitStatements', () => {
  it.each([
    ['two statements', 'select 1; select 2', 'postgres', ['select 1', 'select 2']],
    ['semicolon in a string', "select 'a;b'; select 2", 'postgres', ["select 'a;b'", 'select 2']],
    ['trailing semicolon', 'select 1;  \n', 'postgres', ['select 1']],
    ['comment-only piece dropped', 'select 1; -- done\n; /* x */', 'postgres', ['select 1']],
    ['comment kept inside a piece', '-- head\nselect 1', 'postgres', ['-- head\nselect 1']],
    [
      'tagged dollar body stays whole',
      'create function f() returns int as $fn$ begin; return 1; end $fn$ language plpgsql; select 2',
      'postgres',
      ['create function f() returns int as $fn$ begin; return 1; end $fn$ language plpgsql', 'select 2'],
    ],
    ['$$ is text in MySQL', 'select $$; select 2', 'mysql', ['select $$', 'select 2']],
    ['# comment in MySQL', 'select 1 # ;\n; select 2', 'mysql', ['select 1 # ;', 'select 2']],
    ['# is text in PostgreSQL', "select '#'; select 2", 'postgres', ["select '#'", 'select 2']],
    ['backslash escape in MySQL', "select 'a\\';b'; select 2", 'mariadb', ["select 'a\\';b'", 'select 2']],
    ['doubled quote', "select 'it''s;'; select 2", 'sqlite', ["select 'it''s;'", 'select 2']],
    ['hyphens inside a string', "select '--;'; select 2", 'postgres', ["select '--;'", 'select 2']],
    ['unterminated block comment runs to the end', 'select 1; /* ; select 2', 'postgres', ['select 1', '/* ; select 2']],
    ['lone $ is ordinary', 'select $1; select 2', 'postgres', ['select $1', 'select 2']],
    [
      'dollar tags beyond ASCII',
      "select $é$ '$é$; commit; select $aü$ x; y $aü$; select 2",
      'postgres',
      ["select $é$ '$é$", 'commit', 'select $aü$ x; y $aü$', 'select 2'],
    ],
    ['a $ inside a name opens nothing', 'select é$a$; select 2', 'duckdb', ['select é$a$', 'select 2']],
    ['a body right after a body', 'select $a$x$a$$$; y $$; select 2', 'postgres', ['select $a$x$a$$$; y $$', 'select 2']],
    [
      'BEGIN ATOMIC body of a function',
      'create or replace function f() returns int language sql begin atomic select case when true then 1 end; end; select 2',
      'postgres',
      ['create or replace function f() returns int language sql begin atomic select case when true then 1 end; end', 'select 2'],
    ],
    [
      'begin atomic outside a function body',
      'select 1 as "create", 2 as "function", begin atomic from (select 3) s(begin); commit; select 1 as "end"',
      'postgres',
      ['select 1 as "create", 2 as "function", begin atomic from (select 3) s(begin)', 'commit', 'select 1 as "end"'],
    ],
  ])('%s', (_name, text, dialect, expected) => {
    expect(splitStatements(text, dialect).map((p) => p.text)).toEqual(expected);
  });

  it('records offsets of the trimmed text', () => {
    const text = '  select 1 ;\n\n select 22;';
    const pieces = splitStatements(text, 'postgres');
    expect(pieces).toEqual([
      { from: 2, to: 10, text: 'select 1' },
      { from: 15, to: 24, text: 'select 22' },
    ]);
    for (const p of pieces) expect(text.slice(p.from, p.to)).toBe(p.text);
  });
});

describe('statementAtCursor', () => {
  const text = 'select 1; select 2;\n\nselect 3';
  it.each([
    ['inside the first', 3, 'select 1'],
    ['on the ending semicolon', 8, 'select 1'],
    ['right after the last character', 8, 'select 1'],
    ['start of the second', 10, 'select 2'],
    ['blank line after the second', 20, 'select 2'],
    ['inside the third', 25, 'select 3'],
  ])('%s', (_name, cursor, expected) => {
    expect(statementAtCursor(text, cursor, 'postgres')?.text).toBe(expected);
  });
  it('none without statements', () => {
    expect(statementAtCursor('  -- nothing\n', 3, 'postgres')).toBeNull();
  });
  it('first piece when the cursor is before everything', () => {
    expect(statementAtCursor('\n\n   select 9', 0, 'postgres')?.text).toBe('select 9');
  });
});

describe('stripComments', () => {
  it.each([
    ['block and line', 'a /* x\ny */ b -- c\nd', 'postgres', 'a   b  \nd'],
    ['# only in MySQL', 'a # b', 'mysql', 'a  '],
    ['# kept elsewhere', 'a # b', 'postgres', 'a # b'],
  ])('%s', (_name, text, dialect, expected) => {
    expect(stripComments(text, dialect)).toBe(expected);
  });
});

describe('type tests', () => {
  it.each([
    ['integer', true], ['INT4', true], ['unsigned bigint', true], ['UNSIGNED int(11)', true], ['numeric(10,2)', true],
    ['double precision', true], ['bit(1)', true], ['money', true], ['year', true], ['text', false], ['interval', false],
    ['character varying', false], ['bigserial', true], ['integer[]', true], ['point', false], ['timestamp', false],
  ])('numeric %s -> %s', (type, expected) => {
    expect(isNumericType(type)).toBe(expected);
  });
  it.each([
    ['json', true], [' JSONB ', true], ['json[]', false], ['text', false],
  ])('json %s -> %s', (type, expected) => {
    expect(isJsonType(type)).toBe(expected);
  });
});

describe('prettyJson', () => {
  it.each([
    [' {"a":1,"b":[1,2]} ', '{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ]\n}'],
    ['[]', '[]'],
    ['"text"', null],
    ['{not json', null],
    ['42', null],
  ])('%s', (text, expected) => {
    expect(prettyJson(text)).toBe(expected);
  });
});

describe('quoting', () => {
  it.each([
    ['postgres', 'a"b', '"a""b"'],
    ['sqlite', 'Order', '"Order"'],
    ['mysql', 'a`b', '`a``b`'],
    ['mariadb', 'x', '`x`'],
  ])('%s %s', (dialect, name, expected) => {
    expect(quoteIdent(dialect, name)).toBe(expected);
  });
  it.each([
    ['postgres', 'public', 't', '"t"'],
    ['postgres', 'sales', 't', '"sales"."t"'],
    ['postgres', '', 't', '"t"'],
    ['duckdb', 'main', 't', '"t"'],
    ['duckdb', 'x', 't', '"x"."t"'],
    ['mysql', 'shop', 't', '`t`'],
    ['sqlite', 'main', 't', '"t"'],
  ])('qualified %s %s.%s', (dialect, schema, table, expected) => {
    expect(qualifiedTable(dialect, schema, table)).toBe(expected);
  });
});

describe('sqlLiteral', () => {
  it.each([
    ['null', 'postgres', null, 'int', 'NULL'],
    ['007 integer bare', 'postgres', '007', 'integer', '007'],
    ['007 text quoted', 'postgres', '007', 'text', "'007'"],
    ['1e5 integer quoted', 'postgres', '1e5', 'integer', "'1e5'"],
    ['negative decimal bare', 'mysql', ' -12.50 ', 'decimal(10,2)', '-12.50'],
    ['no type quoted', 'postgres', '5', '', "'5'"],
    ['quote doubled', 'postgres', "it's", 'text', "'it''s'"],
    ['backslash kept in PostgreSQL', 'postgres', 'a\\b', 'text', "'a\\b'"],
    ['backslash doubled in MySQL', 'mysql', 'a\\b', 'text', "'a\\\\b'"],
    ['backslash doubled in MariaDB', 'mariadb', "a\\'", 'text', "'a\\\\'''"],
  ])('%s', (_name, dialect, value, type, expected) => {
    expect(sqlLiteral(dialect, value, type)).toBe(expected);
  });

  // A binary cell's hex becomes a binary literal where the engine would store "0x…" as text.
  it.each([
    ['mysql', 'blob', '0x00ff', "X'00ff'"],
    ['mariadb', 'varbinary(16)', '0x', "X''"],
    ['sqlite', 'blob', '0x68656c6c6f', "X'68656c6c6f'"],
    ['duckdb', 'blob', '0xde01', "'\\xDE\\x01'::BLOB"],
    ['postgres', 'bytea', '\\x00ff', "'\\x00ff'"],
    ['mysql', 'varchar(10)', '0x00ff', "'0x00ff'"],
    ['mysql', 'blob', 'not hex', "'not hex'"],
  ])('binary literal in %s for %s', (dialect, type, value, expected) => {
    expect(sqlLiteral(dialect, value, type)).toBe(expected);
  });

  // The session's own reading of backslashes decides, not the engine's default.
  it.each([
    ['PostgreSQL, standard strings', { kind: 'postgres', backslashEscapes: false }, 'a\\b', "'a\\b'"],
    ['PostgreSQL, escapes on: an escape string', { kind: 'postgres', backslashEscapes: true }, "a\\'b", "E'a\\\\''b'"],
    ['PostgreSQL, escapes on, no backslash', { kind: 'postgres', backslashEscapes: true }, "it's", "'it''s'"],
    ['MariaDB with NO_BACKSLASH_ESCAPES', { kind: 'mariadb', backslashEscapes: false }, 'C:\\dir', "'C:\\dir'"],
    ['MySQL default', { kind: 'mysql', backslashEscapes: true }, 'C:\\dir', "'C:\\\\dir'"],
    ['SQLite', { kind: 'sqlite', backslashEscapes: false }, 'a\\b', "'a\\b'"],
  ])('%s', (_name, dialect, value, expected) => {
    expect(sqlLiteral(dialect, value, 'text')).toBe(expected);
  });
});

describe('buildInsertSql', () => {
  const columns = [
    { name: 'id', type: 'integer', primaryKey: true, nullable: false },
    { name: 'name', type: 'text', primaryKey: false, nullable: true },
    { name: 'note', type: 'text', primaryKey: false, nullable: true },
  ];
  it.each([
    ['postgres', 'public', ['1', "O'Hara", null], `INSERT INTO "users" ("id", "name", "note") VALUES (1, 'O''Hara', NULL);`],
    ['postgres', 'crm', ['2', 'x'], `INSERT INTO "crm"."users" ("id", "name", "note") VALUES (2, 'x', NULL);`],
    ['mysql', 'shop', ['3', 'a\\b', ''], "INSERT INTO `users` (`id`, `name`, `note`) VALUES (3, 'a\\\\b', '');"],
  ])('%s %s', (dialect, schema, row, expected) => {
    expect(buildInsertSql(dialect, schema, 'users', columns, row as (string | null)[])).toBe(expected);
  });
});

describe('csvRow', () => {
  it.each([
    [['a', 'b'], 'a,b'],
    [[null, '', 'x'], ',,x'],
    [['a,b', 'say "hi"', 'l1\nl2', 'c\r'], '"a,b","say ""hi""","l1\nl2","c\r"'],
  ])('%j', (values, expected) => {
    expect(csvRow(values)).toBe(expected);
  });
});

describe('explainStatement', () => {
  it.each([
    ['select 1;', 'sqlite', false, 'EXPLAIN QUERY PLAN select 1'],
    ['select 1 ; ;  ', 'postgres', false, 'EXPLAIN (FORMAT JSON) select 1'],
    ['select 1', 'postgres', true, 'EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) select 1'],
    ['select 1', 'duckdb', true, 'EXPLAIN (ANALYZE, FORMAT JSON) select 1'],
    ['select 1', 'mariadb', false, 'EXPLAIN FORMAT=JSON select 1'],
    ['select 1', 'mariadb', true, 'ANALYZE FORMAT=JSON select 1'],
    ['select 1', 'mysql', false, 'EXPLAIN FORMAT=TREE select 1'],
    ['select 1', 'mysql', true, 'EXPLAIN ANALYZE select 1'],
    ['  explain select 1;', 'postgres', true, 'explain select 1'],
  ])('%s (%s, analyze %s)', (text, dialect, analyze, expected) => {
    expect(explainStatement(text, dialect, analyze)).toBe(expected);
  });
});

describe('isReadOnlyQuery', () => {
  it.each([
    ['select 1', true],
    ['  -- note\n SELECT 1', true],
    ['((select 1))', true],
    ['values (1)', true],
    ['table t', true],
    ['with a as (select 1) select * from a', true],
    ['with d as (delete from t returning *) select * from d', false],
    ['insert into t values (1)', false],
    ["select '--' from t", true],
    ['/* select */ update t set a = 1', false],
    ['', false],
  ])('%s -> %s', (text, expected) => {
    expect(isReadOnlyQuery(text, 'postgres')).toBe(expected);
  });
});

describe('formatSql', () => {
  it.each([
    ['select a, b from t where x = 1 and y = 2', 'SELECT\n  a,\n  b\nFROM t\nWHERE x = 1\n  AND y = 2'],
    [
      'select count(a, b) from t left outer join u on t.id = u.id order by 1 desc',
      'SELECT\n  count(a, b)\nFROM t\nLEFT OUTER JOIN u ON t.id = u.id\nORDER BY 1 DESC',
    ],
    ["update t set a = 'x,  y' where id = 1 or id = 2;", "UPDATE t\nSET\n  a = 'x,  y'\nWHERE id = 1\n  OR id = 2;"],
    ['select 1; select 2;', 'SELECT\n  1;\n\nSELECT\n  2;'],
    ['  -- only a comment  ', '-- only a comment'],
    ['select x from (select y from z where a in (1, 2))', 'SELECT\n  x\nFROM (SELECT y FROM z WHERE a IN (1, 2))'],
    // Comments stay where they were: after ";", before a statement, inside one.
    ['select a,b from t where x=1; -- keep me', 'SELECT\n  a,\n  b\nFROM t\nWHERE x=1; -- keep me'],
    ['select 1; select 2 -- second', 'SELECT\n  1;\n\nSELECT\n  2 -- second'],
    ['select 1;\n-- next one\nselect 2;', 'SELECT\n  1;\n\n-- next one\nSELECT\n  2;'],
    ['select a, -- first\n b from t', 'SELECT\n  a, -- first\n  b\nFROM t'],
    ['select -- what\n a from t', 'SELECT -- what\n  a\nFROM t'],
    ['select a -- the a\n, b from t', 'SELECT\n  a -- the a\n,\n  b\nFROM t'],
    ['select a from t -- all\nwhere b = 1', 'SELECT\n  a\nFROM t -- all\nWHERE b = 1'],
    ['select /* inline */ a from t', 'SELECT\n  /* inline */ a\nFROM t'],
    // A comment on a line of its own stays on a line of its own.
    ['select a\nfrom t\njoin u on u.id = t.id\n-- open ones only\nwhere u.open', 'SELECT\n  a\nFROM t\nJOIN u ON u.id = t.id\n-- open ones only\nWHERE u.open'],
    ['select\n  a,\n  -- b is next\n  b\nfrom t', 'SELECT\n  a,\n  -- b is next\n  b\nFROM t'],
  ])('%s', (text, expected) => {
    expect(formatSql(text, 'postgres')).toBe(expected);
  });

  // An independent reading of the text: strings, comments, words and single characters.
  const lex = (text: string): string[] => {
    const re = /'(?:[^'\\]|''|\\.)*'|"(?:[^"]|"")*"|`[^`]*`|\$\$[\s\S]*?\$\$|--[^\n]*|#[^\n]*|\/\*[\s\S]*?\*\/|[A-Za-z_][A-Za-z0-9_$]*|\S/g;
    return [...text.matchAll(re)].map((m) => (/^[A-Za-z_]/.test(m[0]) ? m[0].toUpperCase() : m[0].replace(/\s+$/, '')));
  };

  it.each([
    ['postgres', 'select a,b from t where x=1; -- keep me'],
    ['postgres', '-- header\nselect 1; /* between */ select 2 -- second'],
    ['postgres', "select 'a;b', \"c\"\"d\" from t where x like '%--%' -- c1\nand y in (1,2) /* c2 */ order by z desc;"],
    ['postgres', 'create function f() returns int as $$ select  1 ;  -- body\n $$ language sql; select f()'],
    ['postgres', "select E'it\\'s; -- not a comment' from t"],
    ['mysql', "select `a b`, 'it\\'s' # hash comment\nfrom t where c = 1;# after\nselect 2"],
    ['sqlite', 'select a, -- one\n  b, /* two */ c from t -- three\n; select 4'],
    ['postgres', 'select case when a then 1 else 2 end as x from t left join u using (id) where not exists (select 1) group by 1 having count(*) > 1 limit 3 offset 4'],
    ['postgres', 'select -- only\n;'],
    ['postgres', 'select a from t join u on u.id = t.id\n  -- alone\nwhere x = 1 and y = 2'],
  ])('%s keeps every token of %s', (dialect, text) => {
    const out = formatSql(text, dialect);
    expect(lex(out)).toEqual(lex(text));
    // Formatting what is formatted changes nothing more.
    expect(formatSql(out, dialect)).toBe(out);
  });

  it('writes every keyword in one case', () => {
    const out = formatSql('select a as b from t join u on t.id = u.id where c in (1) and d is not null order by e desc, f asc', 'postgres');
    for (const word of ['as', 'on', 'in', 'is', 'not', 'null', 'desc', 'asc', 'and']) {
      expect(out).not.toMatch(new RegExp(`\\b${word}\\b`));
    }
  });

  it('leaves a MySQL script with DELIMITER lines as it is', () => {
    const text = 'DELIMITER //\ncreate procedure p() begin select 1; end //\nDELIMITER ;';
    expect(formatSql(text, 'mysql')).toBe(text);
  });
});
