import { beforeEach, describe, expect, it } from 'vitest';
import { bindParams, paramLiteral, rememberParams, rememberedParams, scanParams } from './queryParams';

describe('parameter scan', () => {
  it.each([
    { sql: 'select * from t where id = :id', dialect: 'postgres', names: ['id'] },
    { sql: 'select :a, :b, :a, :_x1', dialect: 'postgres', names: ['a', 'b', '_x1'] },
    { sql: "select ':no', \":no\", `:no` , :yes", dialect: 'mysql', names: ['yes'] },
    { sql: "select 'it''s :no', :yes", dialect: 'postgres', names: ['yes'] },
    { sql: "select 'a\\' :no', :yes", dialect: 'mysql', names: ['yes'] },
    { sql: "select 'a\\', :yes", dialect: 'postgres', names: ['yes'] },
    { sql: 'select 1::int, x::text, :p::int', dialect: 'postgres', names: ['p'] },
    { sql: 'select 1 -- :no\n, :yes /* :no */ , :also', dialect: 'postgres', names: ['yes', 'also'] },
    { sql: 'select 1 # :no\n, :yes', dialect: 'mariadb', names: ['yes'] },
    { sql: 'select 1 # :no\n, :yes', dialect: 'postgres', names: ['no', 'yes'] },
    { sql: 'select 1 /* never closed :no', dialect: 'sqlite', names: [] },
    { sql: 'select $$ :no $$, $tag$ :no $tag$, :yes', dialect: 'postgres', names: ['yes'] },
    { sql: 'select $$ :no $$, :yes', dialect: 'duckdb', names: ['yes'] },
    { sql: 'select $$ :yes $$', dialect: 'mysql', names: ['yes'] },
    { sql: 'select a$$ :yes', dialect: 'postgres', names: ['yes'] },
    { sql: 'select $1, :yes', dialect: 'postgres', names: ['yes'] },
    { sql: 'select a:no, 1:no, $:no, x_:no', dialect: 'postgres', names: [] },
    { sql: "select '10:30', ts:: date, :9no", dialect: 'postgres', names: [] },
    { sql: 'db.users.find({ a: :no })', dialect: 'mongodb', names: [] },
    { sql: 'GET :key', dialect: 'redis', names: [] },
  ])('$dialect: $sql', ({ sql, dialect, names }) => {
    expect(scanParams(sql, dialect)).toEqual(names);
  });
});

describe('parameter literals', () => {
  it.each([
    ['42', 'postgres', '42'],
    [' -3.5e2 ', 'postgres', '-3.5e2'],
    ['007', 'postgres', "'007'"],
    ['null', 'postgres', 'NULL'],
    ['True', 'postgres', 'TRUE'],
    ["'x'", 'postgres', "'x'"],
    ["  'kept as typed'  ", 'postgres', "'kept as typed'"],
    ["O'Brien", 'postgres', "'O''Brien'"],
    ['a\\b', 'postgres', "'a\\b'"],
    ['a\\b', 'mysql', "'a\\\\b'"],
    [' padded ', 'postgres', "' padded '"],
    ["'", 'postgres', "''''"],
  ])('%s in %s goes in as %s', (v, d, lit) => expect(paramLiteral(v, d)).toBe(lit));

  it('replaces every occurrence of each parameter with a value and leaves others', () => {
    const sql = "select :a, ':a', :b, :a::int -- :a\n, :c";
    expect(bindParams(sql, { a: '1', b: "O'Brien" }, 'postgres')).toBe("select 1, ':a', 'O''Brien', 1::int -- :a\n, :c");
  });
});

describe('remembered parameter values', () => {
  beforeEach(() => localStorage.clear());
  it.each([['not json'], ['[1,2]'], ['"text"'], ['null']])('unreadable content %s counts as empty', (raw) => {
    localStorage.setItem('brume.params.conn:a', raw);
    expect(rememberedParams('conn:a')).toEqual({});
  });

  it('merges new values into the stored object per session', () => {
    rememberParams('conn:a', { id: '1', name: 'x' });
    rememberParams('conn:a', { id: '2' });
    expect(JSON.parse(localStorage.getItem('brume.params.conn:a')!)).toEqual({ id: '2', name: 'x' });
    expect(rememberedParams('conn:b')).toEqual({});
  });
});
