import type { ColumnInfo } from '@/api/gen/types';
import { dialectKind, isMysqlFamily, qualifiedTable, quoteIdent, sqlLiteral, type SqlDialect } from '@/lib/sqlTextTools';

export const COLUMN_TYPES: Record<string, string[]> = {
  postgres: ['bigint', 'integer', 'text', 'varchar(255)', 'boolean', 'timestamptz', 'timestamp', 'uuid', 'jsonb', 'numeric(12,2)'],
  mysql: ['bigint unsigned', 'int', 'varchar(255)', 'text', 'tinyint(1)', 'timestamp', 'datetime', 'json', 'decimal(12,2)', 'char(36)'],
  mariadb: ['bigint unsigned', 'int', 'varchar(255)', 'text', 'tinyint(1)', 'timestamp', 'datetime', 'json', 'decimal(12,2)', 'uuid'],
  sqlite: ['INTEGER', 'TEXT', 'REAL', 'BLOB', 'NUMERIC'],
  duckdb: ['INTEGER', 'BIGINT', 'VARCHAR', 'DOUBLE', 'BOOLEAN', 'TIMESTAMP', 'DATE', 'DECIMAL(12,2)', 'JSON', 'UUID'],
};
export const columnTypes = (dialect: string) => COLUMN_TYPES[dialect] ?? COLUMN_TYPES.postgres;
export const defaultColumnType = (dialect: string) => (dialect === 'sqlite' ? 'TEXT' : 'varchar(255)');
export const isView = (type: string) => /view/i.test(type);
// The database computes a generated column; no row can be given a value for it.
export const isGeneratedColumn = (c: Pick<ColumnInfo, 'default'>) => /^GENERATED ALWAYS AS \(/i.test(c.default ?? '');

export function allowsAutoIncrement(dialect: string, type: string): boolean {
  if (dialect === 'sqlite') return type.trim().toLowerCase() === 'integer';
  if (isMysqlFamily(dialect)) {
    return /^(?:unsigned\s+)?(?:tinyint|smallint|mediumint|int|integer|bigint)(?:\s*\(\s*\d+\s*\))?(?:\s+unsigned)?(?:\s+zerofill)?$/i.test(type.trim());
  }
  return false;
}

export interface ColumnDraft {
  name: string;
  type: string;
  nullable: boolean;
  defaultValue: string;
}

export const tableRef = (dialect: string, schema: string, table: string) => qualifiedTable(dialect, schema, table);

export function addColumnSql(dialect: string, table: string, d: ColumnDraft): string {
  let sql = `ALTER TABLE ${table} ADD COLUMN ${quoteIdent(dialect, d.name.trim())} ${d.type.trim()}`;
  if (!d.nullable) sql += ' NOT NULL';
  if (d.defaultValue.trim()) sql += ` DEFAULT ${d.defaultValue.trim()}`;
  return sql + ';';
}

const storedDefault = (c: ColumnInfo) => c.default ?? '';

export function columnDraftValid(dialect: string, old: ColumnInfo | null, d: ColumnDraft): boolean {
  if (!d.name.trim() || !d.type.trim()) return false;
  if (!old) return true;
  if (dialect === 'sqlite') return d.name.trim() !== old.name;
  return (
    d.name.trim() !== old.name || d.type.trim() !== old.type || d.nullable !== old.nullable || d.defaultValue.trim() !== storedDefault(old).trim()
  );
}

// literals: how the session reads the comment literal kept by a MySQL column change.
export function editColumnSql(dialect: string, table: string, old: ColumnInfo, d: ColumnDraft, literals: SqlDialect = dialect): string {
  const name = d.name.trim();
  const type = d.type.trim();
  const def = d.defaultValue.trim();
  if (dialect === 'sqlite') return `ALTER TABLE ${table} RENAME COLUMN ${quoteIdent(dialect, old.name)} TO ${quoteIdent(dialect, name)};`;
  if (isMysqlFamily(dialect)) {
    const parts = [type, d.nullable ? 'NULL' : 'NOT NULL'];
    if (def) parts.push(`DEFAULT ${def}`);
    if (old.autoIncrement) parts.push('AUTO_INCREMENT');
    if (old.comment) parts.push(`COMMENT ${sqlLiteral(literals, old.comment)}`);
    const definition = parts.join(' ');
    return name !== old.name
      ? `ALTER TABLE ${table} CHANGE COLUMN ${quoteIdent(dialect, old.name)} ${quoteIdent(dialect, name)} ${definition};`
      : `ALTER TABLE ${table} MODIFY COLUMN ${quoteIdent(dialect, name)} ${definition};`;
  }
  const prefix = `ALTER TABLE ${table} ALTER COLUMN ${quoteIdent(dialect, name)}`;
  const out: string[] = [];
  if (name !== old.name) out.push(`ALTER TABLE ${table} RENAME COLUMN ${quoteIdent(dialect, old.name)} TO ${quoteIdent(dialect, name)};`);
  if (type !== old.type) out.push(`${prefix} TYPE ${type};`);
  if (d.nullable !== old.nullable) out.push(`${prefix} ${d.nullable ? 'DROP NOT NULL' : 'SET NOT NULL'};`);
  if (def !== storedDefault(old).trim()) out.push(def ? `${prefix} SET DEFAULT ${def};` : `${prefix} DROP DEFAULT;`);
  return out.join('\n');
}

export const dropColumnSql = (dialect: string, table: string, name: string) => `ALTER TABLE ${table} DROP COLUMN ${quoteIdent(dialect, name)};`;

export const indexPlaceholder = (table: string, columns: string[]) => `idx_${table}_${columns.length ? columns.join('_') : 'col'}`;

export function createIndexSql(dialect: string, table: string, tableName: string, typed: string, unique: boolean, columns: string[]): string {
  if (columns.length === 0) return '';
  const name = typed.trim() || indexPlaceholder(tableName, columns);
  return `CREATE ${unique ? 'UNIQUE ' : ''}INDEX ${quoteIdent(dialect, name)} ON ${table} (${columns.map((c) => quoteIdent(dialect, c)).join(', ')});`;
}

export function dropIndexSql(dialect: string, table: string, schema: string, name: string): string {
  if (isMysqlFamily(dialect)) return `ALTER TABLE ${table} DROP INDEX ${quoteIdent(dialect, name)};`;
  const prefix = dialect === 'postgres' && schema && schema !== 'public' ? `${quoteIdent(dialect, schema)}.` : '';
  return `DROP INDEX ${prefix}${quoteIdent(dialect, name)};`;
}

// A positive whole number, else null.
export function autoIncrementValue(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

export const autoIncrementSql = (table: string, n: number) => `ALTER TABLE ${table} AUTO_INCREMENT = ${n};`;

export function tableCommentSql(dialect: SqlDialect, table: string, comment: string): string {
  if (isMysqlFamily(dialectKind(dialect))) return `ALTER TABLE ${table} COMMENT = ${sqlLiteral(dialect, comment)};`;
  return `COMMENT ON TABLE ${table} IS ${comment === '' ? 'NULL' : sqlLiteral(dialect, comment)};`;
}

// ---- New table ----------------------------------------------------------------------

export interface NewColumn {
  id: number;
  name: string;
  type: string;
  primaryKey: boolean;
  autoIncrement: boolean;
  nullable: boolean;
  defaultVal: string;
}

let nextColumnId = 1;
const row = (f: Omit<NewColumn, 'id'>): NewColumn => ({ id: nextColumnId++, ...f });

export function initialColumns(dialect: string): NewColumn[] {
  if (dialect === 'postgres') {
    return [
      row({ name: 'id', type: 'bigserial', primaryKey: true, autoIncrement: false, nullable: false, defaultVal: '' }),
      row({ name: 'created_at', type: 'timestamptz', primaryKey: false, autoIncrement: false, nullable: false, defaultVal: 'NOW()' }),
    ];
  }
  if (dialect === 'sqlite') {
    return [
      row({ name: 'id', type: 'INTEGER', primaryKey: true, autoIncrement: true, nullable: false, defaultVal: '' }),
      row({ name: 'created_at', type: 'TEXT', primaryKey: false, autoIncrement: false, nullable: false, defaultVal: 'CURRENT_TIMESTAMP' }),
    ];
  }
  return [
    row({ name: 'id', type: 'bigint unsigned', primaryKey: true, autoIncrement: true, nullable: false, defaultVal: '' }),
    row({ name: 'created_at', type: 'timestamp', primaryKey: false, autoIncrement: false, nullable: true, defaultVal: 'CURRENT_TIMESTAMP' }),
  ];
}

export const blankColumn = (dialect: string): NewColumn =>
  row({ name: '', type: defaultColumnType(dialect), primaryKey: false, autoIncrement: false, nullable: true, defaultVal: '' });

export const showsAutoIncrement = (dialect: string) => dialect === 'sqlite' || isMysqlFamily(dialect);

// The row rules of the column grid.
export function setKey(dialect: string, c: NewColumn, on: boolean): NewColumn {
  if (on) return { ...c, primaryKey: true, nullable: false };
  return { ...c, primaryKey: false, autoIncrement: dialect === 'sqlite' ? false : c.autoIncrement };
}
export function setAutoIncrement(dialect: string, c: NewColumn, on: boolean): NewColumn {
  if (!on) return { ...c, autoIncrement: false };
  return { ...c, autoIncrement: true, nullable: false, primaryKey: dialect === 'sqlite' ? true : c.primaryKey };
}
export function setType(dialect: string, c: NewColumn, type: string): NewColumn {
  return { ...c, type, autoIncrement: allowsAutoIncrement(dialect, type) ? c.autoIncrement : false };
}

export interface TableName {
  schema: string;
  table: string;
  quoted: string;
}

export function newTableName(dialect: string, typed: string): TableName {
  const name = typed.trim();
  if (dialect === 'postgres') {
    const dot = name.indexOf('.');
    if (dot > 0 && dot < name.length - 1) {
      const schema = name.slice(0, dot).trim();
      const table = name.slice(dot + 1).trim();
      if (schema && table) return { schema, table, quoted: `${quoteIdent(dialect, schema)}.${quoteIdent(dialect, table)}` };
    }
  }
  return { schema: '', table: name, quoted: quoteIdent(dialect, name) };
}

export function createTableSql(dialect: string, typedName: string, columns: NewColumn[]): string {
  const name = typedName.trim();
  const used = columns.filter((c) => c.name.trim() && c.type.trim());
  if (!name || used.length === 0) return '';
  const keys = used.filter((c) => c.primaryKey);
  const inlineKey =
    dialect === 'sqlite' && keys.length === 1 && keys[0].autoIncrement && allowsAutoIncrement(dialect, keys[0].type) ? keys[0] : null;
  const lines = used.map((c) => {
    const head = `  ${quoteIdent(dialect, c.name.trim())} ${c.type.trim()}`;
    if (c === inlineKey) return `${head} PRIMARY KEY AUTOINCREMENT`;
    const words = [head];
    if (isMysqlFamily(dialect) && c.autoIncrement && allowsAutoIncrement(dialect, c.type)) words.push('AUTO_INCREMENT');
    if (!c.nullable) words.push('NOT NULL');
    if (c.defaultVal.trim()) words.push(`DEFAULT ${c.defaultVal.trim()}`);
    return words.join(' ');
  });
  if (keys.length && !inlineKey) lines.push(`  PRIMARY KEY (${keys.map((c) => quoteIdent(dialect, c.name.trim())).join(', ')})`);
  return `CREATE TABLE ${newTableName(dialect, name).quoted} (\n${lines.join(',\n')}\n);`;
}

// Where the created table lives, for opening it afterwards.
export function createdTableSchema(dialect: string, typed: TableName, database: string): string {
  if (dialect === 'postgres') return typed.schema || 'public';
  if (dialect === 'sqlite' || dialect === 'duckdb') return 'main';
  return database;
}
