import { describe, expect, it } from 'vitest';
import type { ColumnInfo } from '@/api/gen/types';
import {
  addColumnSql,
  allowsAutoIncrement,
  autoIncrementValue,
  blankColumn,
  columnDraftValid,
  createIndexSql,
  createTableSql,
  createdTableSchema,
  dropIndexSql,
  editColumnSql,
  initialColumns,
  newTableName,
  setAutoIncrement,
  setKey,
  setType,
  tableCommentSql,
  tableRef,
  type NewColumn,
} from './structureSql';

const col = (f: Partial<ColumnInfo>): ColumnInfo => ({
  position: 1,
  name: 'status',
  type: 'varchar(20)',
  nullable: true,
  default: null,
  primaryKey: false,
  autoIncrement: false,
  comment: '',
  ...f,
});
const draft = (c: ColumnInfo, f: Partial<{ name: string; type: string; nullable: boolean; defaultValue: string }> = {}) => ({
  name: c.name,
  type: c.type,
  nullable: c.nullable,
  defaultValue: c.default ?? '',
  ...f,
});

describe('column statements', () => {
  it.each([
    { dialect: 'postgres', d: { name: 'status', type: 'text', nullable: false, defaultValue: "'new'" }, sql: `ALTER TABLE "orders" ADD COLUMN "status" text NOT NULL DEFAULT 'new';` },
    { dialect: 'mysql', d: { name: 'n', type: 'int', nullable: true, defaultValue: '' }, sql: 'ALTER TABLE `orders` ADD COLUMN `n` int;' },
  ])('add in $dialect', ({ dialect, d, sql }) => expect(addColumnSql(dialect, tableRef(dialect, 'public', 'orders'), d)).toBe(sql));

  it.each([
    { name: 'default only', old: col({}), d: { defaultValue: "'x'" }, sql: `ALTER TABLE "t" ALTER COLUMN "status" SET DEFAULT 'x';` },
    { name: 'default cleared', old: col({ default: "'x'::text" }), d: { defaultValue: '' }, sql: `ALTER TABLE "t" ALTER COLUMN "status" DROP DEFAULT;` },
    {
      name: 'rename, type and not null in order',
      old: col({}),
      d: { name: 'state', type: 'text', nullable: false },
      sql: [
        `ALTER TABLE "t" RENAME COLUMN "status" TO "state";`,
        `ALTER TABLE "t" ALTER COLUMN "state" TYPE text;`,
        `ALTER TABLE "t" ALTER COLUMN "state" SET NOT NULL;`,
      ].join('\n'),
    },
  ])('PostgreSQL edit: $name', ({ old, d, sql }) => {
    expect(columnDraftValid('postgres', old, draft(old, d))).toBe(true);
    expect(editColumnSql('postgres', '"t"', old, draft(old, d))).toBe(sql);
  });

  it('MySQL rename keeps the full definition, AUTO_INCREMENT and the comment', () => {
    const old = col({ name: 'id', type: 'int', nullable: false, autoIncrement: true, comment: "row's id" });
    expect(editColumnSql('mysql', '`t`', old, draft(old, { name: 'order_id' }))).toBe(
      "ALTER TABLE `t` CHANGE COLUMN `id` `order_id` int NOT NULL AUTO_INCREMENT COMMENT 'row''s id';",
    );
    expect(editColumnSql('mariadb', '`t`', old, draft(old, { type: 'bigint', defaultValue: '' }))).toBe(
      "ALTER TABLE `t` MODIFY COLUMN `id` bigint NOT NULL AUTO_INCREMENT COMMENT 'row''s id';",
    );
  });

  it.each([
    { dialect: 'sqlite', f: { type: 'INTEGER' }, valid: false },
    { dialect: 'sqlite', f: { name: 'state' }, valid: true },
    { dialect: 'postgres', f: {}, valid: false },
    { dialect: 'postgres', f: { nullable: false }, valid: true },
    { dialect: 'postgres', f: { name: ' ' }, valid: false },
  ])('$dialect edit $f valid: $valid', ({ dialect, f, valid }) => {
    const old = col({});
    expect(columnDraftValid(dialect, old, draft(old, f))).toBe(valid);
  });

  it('SQLite edit only renames', () => {
    const old = col({});
    expect(editColumnSql('sqlite', '"t"', old, draft(old, { name: 'state' }))).toBe('ALTER TABLE "t" RENAME COLUMN "status" TO "state";');
  });
});

describe('index and table statements', () => {
  it.each([
    { typed: '', unique: false, cols: ['a', 'b'], sql: 'CREATE INDEX "idx_t_a_b" ON "t" ("a", "b");' },
    { typed: 'by_a', unique: true, cols: ['a'], sql: 'CREATE UNIQUE INDEX "by_a" ON "t" ("a");' },
    { typed: 'x', unique: false, cols: [], sql: '' },
  ])('index $typed on $cols', ({ typed, unique, cols, sql }) => expect(createIndexSql('postgres', '"t"', 't', typed, unique, cols)).toBe(sql));

  it.each([
    { dialect: 'mysql', schema: 'shop', sql: 'ALTER TABLE `t` DROP INDEX `i`;' },
    { dialect: 'postgres', schema: 'app', sql: 'DROP INDEX "app"."i";' },
    { dialect: 'postgres', schema: 'public', sql: 'DROP INDEX "i";' },
    { dialect: 'sqlite', schema: 'main', sql: 'DROP INDEX "i";' },
  ])('drop index in $dialect.$schema', ({ dialect, schema, sql }) => expect(dropIndexSql(dialect, tableRef(dialect, schema, 't'), schema, 'i')).toBe(sql));

  it.each([
    ['0', null],
    ['1.5', null],
    ['-3', null],
    ['abc', null],
    [' 42 ', 42],
  ])('auto-increment %s reads %s', (t, n) => expect(autoIncrementValue(t)).toBe(n));

  it.each([
    { dialect: 'mysql', text: "it's", sql: "ALTER TABLE `t` COMMENT = 'it''s';" },
    { dialect: 'postgres', text: '', sql: 'COMMENT ON TABLE "t" IS NULL;' },
    { dialect: 'postgres', text: 'orders', sql: `COMMENT ON TABLE "t" IS 'orders';` },
  ])('table comment in $dialect', ({ dialect, text, sql }) => expect(tableCommentSql(dialect, tableRef(dialect, '', 't'), text)).toBe(sql));

  // A comment with a backslash is written for the way the session reads it.
  it.each([
    { literals: { kind: 'postgres', backslashEscapes: true }, sql: `COMMENT ON TABLE "t" IS E'C:\\\\tmp';` },
    { literals: { kind: 'postgres', backslashEscapes: false }, sql: `COMMENT ON TABLE "t" IS 'C:\\tmp';` },
    { literals: { kind: 'mariadb', backslashEscapes: false }, sql: "ALTER TABLE `t` COMMENT = 'C:\\tmp';" },
    { literals: { kind: 'mysql', backslashEscapes: true }, sql: "ALTER TABLE `t` COMMENT = 'C:\\\\tmp';" },
  ])('table comment with a backslash, $literals.kind escapes $literals.backslashEscapes', ({ literals, sql }) =>
    expect(tableCommentSql(literals, tableRef(literals.kind, '', 't'), 'C:\\tmp')).toBe(sql),
  );
  it('a MySQL column change keeps its comment in the session reading', () => {
    const old = { position: 1, name: 'p', type: 'text', nullable: true, default: null, primaryKey: false, autoIncrement: false, comment: 'a\\b' };
    const d = { name: 'p', type: 'text', nullable: true, defaultValue: '' };
    expect(editColumnSql('mariadb', '`t`', old, d, { kind: 'mariadb', backslashEscapes: false })).toContain("COMMENT 'a\\b'");
    expect(editColumnSql('mariadb', '`t`', old, d)).toContain("COMMENT 'a\\\\b'");
  });
});

describe('new table', () => {
  const c = (f: Partial<NewColumn>): NewColumn => ({ ...blankColumn('sqlite'), ...f });

  it.each([
    ['sqlite', 'INTEGER', true],
    ['sqlite', ' integer ', true],
    ['sqlite', 'INT', false],
    ['mysql', 'bigint unsigned', true],
    ['mysql', 'unsigned int(11) zerofill', true],
    ['mariadb', 'INT(10) UNSIGNED', true],
    ['mysql', 'varchar(10)', false],
    ['postgres', 'integer', false],
  ])('%s type %s allows auto-increment: %s', (d, t, ok) => expect(allowsAutoIncrement(d, t)).toBe(ok));

  it('SQLite with one INTEGER auto-increment key writes it inline', () => {
    expect(createTableSql('sqlite', 'notes', initialColumns('sqlite'))).toBe(
      'CREATE TABLE "notes" (\n  "id" INTEGER PRIMARY KEY AUTOINCREMENT,\n  "created_at" TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n);',
    );
  });

  it('SQLite with two key columns writes a PRIMARY KEY line and no AUTOINCREMENT', () => {
    const cols = [c({ name: 'a', type: 'INTEGER', primaryKey: true, autoIncrement: true, nullable: false }), c({ name: 'b', type: 'TEXT', primaryKey: true, nullable: false })];
    expect(createTableSql('sqlite', 'pairs', cols)).toBe('CREATE TABLE "pairs" (\n  "a" INTEGER NOT NULL,\n  "b" TEXT NOT NULL,\n  PRIMARY KEY ("a", "b")\n);');
  });

  it.each([
    { dialect: 'postgres', name: 'app.invoices', quoted: '"app"."invoices"', schema: 'app' },
    { dialect: 'postgres', name: 'invoices', quoted: '"invoices"', schema: 'public' },
    { dialect: 'postgres', name: '.invoices', quoted: '".invoices"', schema: 'public' },
    { dialect: 'mysql', name: 'app.invoices', quoted: '`app.invoices`', schema: 'shop' },
    { dialect: 'duckdb', name: 'x', quoted: '"x"', schema: 'main' },
  ])('$dialect name $name', ({ dialect, name, quoted, schema }) => {
    const n = newTableName(dialect, name);
    expect(n.quoted).toBe(quoted);
    expect(createdTableSchema(dialect, n, 'shop')).toBe(schema);
  });

  it('MySQL writes AUTO_INCREMENT and a key line; blank rows are ignored; nothing without a name', () => {
    const cols = [...initialColumns('mysql'), blankColumn('mysql')];
    expect(createTableSql('mysql', 'events', cols)).toBe(
      'CREATE TABLE `events` (\n  `id` bigint unsigned AUTO_INCREMENT NOT NULL,\n  `created_at` timestamp DEFAULT CURRENT_TIMESTAMP,\n  PRIMARY KEY (`id`)\n);',
    );
    expect(createTableSql('mysql', ' ', cols)).toBe('');
    expect(createTableSql('mysql', 'x', [blankColumn('mysql')].map((r) => ({ ...r, type: '' })))).toBe('');
  });

  it('applies the row rules', () => {
    const base = c({ name: 'n', type: 'INTEGER', nullable: true });
    expect(setKey('sqlite', base, true)).toMatchObject({ primaryKey: true, nullable: false });
    expect(setKey('sqlite', { ...base, primaryKey: true, autoIncrement: true, nullable: false }, false)).toMatchObject({ primaryKey: false, autoIncrement: false, nullable: false });
    expect(setKey('mysql', { ...base, primaryKey: true, autoIncrement: true }, false)).toMatchObject({ autoIncrement: true });
    expect(setAutoIncrement('sqlite', base, true)).toMatchObject({ autoIncrement: true, nullable: false, primaryKey: true });
    expect(setAutoIncrement('mysql', { ...base, type: 'int' }, true)).toMatchObject({ autoIncrement: true, primaryKey: false });
    expect(setType('sqlite', { ...base, autoIncrement: true }, 'TEXT')).toMatchObject({ autoIncrement: false });
  });

  it('starts each dialect with its id and created_at rows', () => {
    expect(initialColumns('postgres').map((r) => [r.name, r.type, r.primaryKey, r.nullable, r.defaultVal])).toEqual([
      ['id', 'bigserial', true, false, ''],
      ['created_at', 'timestamptz', false, false, 'NOW()'],
    ]);
    const ids = [...initialColumns('duckdb'), ...initialColumns('duckdb')].map((r) => r.id);
    expect(new Set(ids).size).toBe(4);
  });
});
