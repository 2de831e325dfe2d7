/*
 * Answers questions about a MySQL or MariaDB schema by running queries, mostly on
 * information_schema, through the caller's Queryer and folding the flat rows into structs. Cells
 * are read by position, so a SELECT list and the r[n] reads below it must change together.
 * Structure combines the other readers: Columns runs first and settles whether the table exists,
 * then come storage facts, indexes, foreign keys and the DDL. GetRowOrder works from a result of
 * Columns. The catalogue's only state is two flags fixed at construction, which CountSQL uses to
 * pick how a count is time-limited; the version functions derive such flags from the server's
 * version text.
 */
#include "db/mysql/mysql_catalog.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "db/client_util.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// Every per-table query names the requested schema, or the connection's database.
constexpr std::string_view kSchemaIs = "TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE())";

// The whole cell must be one decimal number that fits int64_t. NULL, an empty text, an overflow
// and trailing characters all give the fallback, so "12.5" does not read as 12.
int64_t IntOr(const Cell& cell, int64_t fallback) {
  if (!cell) return fallback;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(cell->data(), cell->data() + cell->size(), v);
  if (ec != std::errc() || p != cell->data() + cell->size()) return fallback;
  return v;
}

// A decimal part of a version; anything that is not a number reads as 0.
int VersionPart(std::string_view part) {
  int v = 0;
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // A part that merely starts with digits counts as no number too: parsing "6rc1" stops at the r,
  // so the result is 0 and not 6.
  if (ec != std::errc() || p != part.data() + part.size()) return 0;
  return v;
}

// The order matters: kSchemaIs holds the first placeholder of the queries that use these arguments
// and TABLE_NAME = ? the second. An empty schema is passed on as it is, and the SQL turns it into
// DATABASE().
Args SchemaTable(std::string_view schema, std::string_view table) { return {std::string(schema), std::string(table)}; }

std::string JoinQuoted(const Dialect& d, const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += d.QuoteIdent(name);
  }
  return out;
}

// Storage facts of one table; nullopt when the row cannot be read.
std::optional<std::pair<std::string, TableMeta>> ReadMeta(const Context& ctx, Queryer& db, std::string_view schema,
                                                          std::string_view table) {
  // A size or count the server reports as NULL, as it does for views, comes back as -1, which
  // keeps "unknown" apart from a real 0.
  auto row = db.QueryRow(ctx,
                         fmt::format("SELECT\n"
                                     "\t\tCOALESCE(TABLE_TYPE, ''),\n"
                                     "\t\tCOALESCE(ENGINE, ''),\n"
                                     "\t\tCOALESCE(ROW_FORMAT, ''),\n"
                                     "\t\tCOALESCE(TABLE_COLLATION, ''),\n"
                                     "\t\tCOALESCE(TABLE_ROWS, -1),\n"
                                     "\t\tCOALESCE(AVG_ROW_LENGTH, -1),\n"
                                     "\t\tCOALESCE(DATA_LENGTH, -1),\n"
                                     "\t\tCOALESCE(INDEX_LENGTH, -1),\n"
                                     "\t\tCOALESCE(DATA_FREE, -1),\n"
                                     "\t\tCOALESCE(AUTO_INCREMENT, -1),\n"
                                     "\t\tCOALESCE(DATE_FORMAT(CREATE_TIME, '%Y-%m-%d %H:%i:%s'), ''),\n"
                                     "\t\tCOALESCE(DATE_FORMAT(UPDATE_TIME, '%Y-%m-%d %H:%i:%s'), ''),\n"
                                     "\t\tCOALESCE(TABLE_COMMENT, '')\n"
                                     "\tFROM information_schema.TABLES WHERE {} AND TABLE_NAME = ?",
                                     kSchemaIs),
                         SchemaTable(schema, table));
  // A failed query, a missing row and a short row all end here alike. Structure then goes on
  // without storage facts instead of failing.
  if (!row || !*row || (*row)->size() < 13) return std::nullopt;
  const Row& r = **row;
  TableMeta meta;
  meta.engine = CellText(r[1]);
  meta.rowFormat = CellText(r[2]);
  meta.collation = CellText(r[3]);
  // The character set is the part of the collation name before the first underscore:
  // "utf8mb4_general_ci" gives "utf8mb4". A name without one, such as "binary", leaves charset
  // unset.
  size_t underscore = meta.collation.find('_');
  if (underscore != std::string::npos && underscore > 0) meta.charset = meta.collation.substr(0, underscore);
  meta.rowCount = IntOr(r[4], -1);
  meta.avgRowLength = IntOr(r[5], -1);
  meta.dataBytes = IntOr(r[6], -1);
  meta.indexBytes = IntOr(r[7], -1);
  meta.freeBytes = IntOr(r[8], -1);
  meta.autoIncrement = IntOr(r[9], -1);
  meta.createdAt = CellText(r[10]);
  meta.updatedAt = CellText(r[11]);
  meta.comment = CellText(r[12]);
  // The -1 markers must stay out of the sum. With 16384 data bytes and an unknown index size the
  // total is 16384, not 16383; without a data size the total is unknown as well.
  if (meta.dataBytes < 0) {
    meta.totalBytes = -1;
  } else if (meta.indexBytes < 0) {
    meta.totalBytes = meta.dataBytes;
  } else {
    meta.totalBytes = meta.dataBytes + meta.indexBytes;
  }
  return std::make_pair(CellText(r[0]), std::move(meta));
}

Result<std::vector<IndexInfo>> ReadIndexes(const Context& ctx, Queryer& db, std::string_view schema,
                                           std::string_view table) {
  // The server returns one row per index column. The comparison with 'PRIMARY' yields 1 or 0, so
  // DESC puts the primary key first, and SEQ_IN_INDEX makes the columns arrive in index order,
  // which the loop below relies on.
  auto rows = BRUME_TRY(db.Query(ctx,
                                 fmt::format("SELECT INDEX_NAME, NON_UNIQUE, COALESCE(COLUMN_NAME, ''), INDEX_TYPE\n"
                                             "FROM information_schema.STATISTICS WHERE {} AND TABLE_NAME = ?\n"
                                             "ORDER BY INDEX_NAME = 'PRIMARY' DESC, INDEX_NAME, SEQ_IN_INDEX",
                                             kSchemaIs),
                                 SchemaTable(schema, table)));
  std::vector<IndexInfo> indexes;
  for (const auto& r : rows.rows) {
    if (r.size() < 4) return Fail("sql: unexpected index row");
    std::string name = CellText(r[0]);
    auto it = std::find_if(indexes.begin(), indexes.end(), [&](const IndexInfo& i) { return i.name == name; });
    if (it == indexes.end()) {
      IndexInfo info;
      info.name = name;
      // NON_UNIQUE is 0 for a unique index. A value that cannot be read falls back to 1, so
      // uniqueness is never assumed.
      info.unique = IntOr(r[1], 1) == 0;
      info.primary = name == "PRIMARY";
      info.method = scan::ToLower(CellText(r[3]));
      indexes.push_back(std::move(info));
      // push_back may move the vector's storage, so the iterator is taken anew before the column
      // is added through it.
      it = std::prev(indexes.end());
    }
    it->columns.push_back(CellText(r[2]));
  }
  Dialect d("mysql");
  // Definitions need a second pass, because an index has its full column list only once all rows
  // are read.
  for (auto& index : indexes) {
    std::string columns = JoinQuoted(d, index.columns);
    // The primary key is tested first because it is unique as well and would otherwise be written
    // as a UNIQUE KEY.
    if (index.primary) {
      index.definition = "PRIMARY KEY (" + columns + ")";
    } else if (index.unique) {
      index.definition = "UNIQUE KEY " + d.QuoteIdent(index.name) + " (" + columns + ")";
    } else {
      index.definition = "KEY " + d.QuoteIdent(index.name) + " (" + columns + ")";
    }
  }
  return indexes;
}

Result<std::vector<ForeignKey>> ReadForeignKeys(const Context& ctx, Queryer& db, std::string_view schema,
                                                std::string_view table) {
  // KEY_COLUMN_USAGE also lists primary and unique keys; those reference no table, so the IS NOT
  // NULL condition drops them. The join adds the update and delete rules, which are the same on
  // each row of a constraint.
  auto rows = BRUME_TRY(db.Query(
      ctx,
      "SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, "
      "k.REFERENCED_COLUMN_NAME, r.UPDATE_RULE, r.DELETE_RULE\n"
      "FROM information_schema.KEY_COLUMN_USAGE k\n"
      "JOIN information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND "
      "r.CONSTRAINT_NAME = k.CONSTRAINT_NAME AND r.TABLE_NAME = k.TABLE_NAME\n"
      "WHERE k.TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND k.TABLE_NAME = ? AND k.REFERENCED_TABLE_NAME "
      "IS NOT NULL\n"
      "ORDER BY k.CONSTRAINT_NAME, k.ORDINAL_POSITION",
      SchemaTable(schema, table)));
  std::vector<ForeignKey> keys;
  for (const auto& r : rows.rows) {
    if (r.size() < 7) return Fail("sql: unexpected foreign key row");
    std::string name = CellText(r[0]);
    auto it = std::find_if(keys.begin(), keys.end(), [&](const ForeignKey& k) { return k.name == name; });
    if (it == keys.end()) {
      ForeignKey fk;
      fk.name = name;
      fk.refSchema = CellText(r[2]);
      fk.refTable = CellText(r[3]);
      fk.onUpdate = CellText(r[5]);
      fk.onDelete = CellText(r[6]);
      keys.push_back(std::move(fk));
      it = std::prev(keys.end());
    }
    // Both lists grow by one per row, so columns[i] refers to refColumns[i]. A two-column key
    // arrives as two rows and ends as one entry with two pairs.
    it->columns.push_back(CellText(r[1]));
    it->refColumns.push_back(CellText(r[4]));
  }
  return keys;
}

}  // namespace

MariaDBVersion ParseMariaDBVersion(std::string_view version) {
  MariaDBVersion v;
  if (scan::ToLower(version).find("mariadb") == std::string::npos) return v;
  v.mariadb = true;
  std::string_view text = version;
  // MariaDB servers may put "5.5.5-" before their real version for old clients. Unless it goes
  // first, the cut at the next dash would keep "5.5.5" and report 5.5 for a 10.4 server.
  if (text.starts_with("5.5.5-")) text.remove_prefix(6);
  text = text.substr(0, text.find('-'));
  size_t dot = text.find('.');
  v.major = VersionPart(text.substr(0, dot));
  // For "10.11.6" the rest is "11.6", which gives minor 11. Without a dot the minor version stays
  // 0.
  if (dot != std::string_view::npos) {
    std::string_view rest = text.substr(dot + 1);
    v.minor = VersionPart(rest.substr(0, rest.find('.')));
  }
  return v;
}

MySQLServerFacts MysqlServerFacts(std::string_view version) {
  MariaDBVersion v = ParseMariaDBVersion(version);
  MySQLServerFacts facts;
  facts.mariadb = v.mariadb;
  // Majors from 11 up pass whatever their minor, so 11.0 qualifies although its minor is below 1.
  // Version 10.4 gets the statement timeout but not INSERT ... RETURNING, and a server that is not
  // MariaDB gets neither.
  facts.max_stmt_time = v.mariadb && (v.major >= 11 || (v.major == 10 && v.minor >= 1));
  facts.insert_returning = v.mariadb && (v.major >= 11 || (v.major == 10 && v.minor >= 5));
  return facts;
}

Result<std::vector<std::string>> MysqlCatalog::ListDatabases(const Context& ctx, Queryer& db) {
  auto rows = BRUME_TRY(db.Query(ctx, "SHOW DATABASES"));
  std::vector<std::string> names;
  for (const auto& r : rows.rows) {
    if (!r.empty()) names.push_back(CellText(r[0]));
  }
  return names;
}

Result<std::vector<TableInfo>> MysqlCatalog::ListTables(const Context& ctx, Queryer& db) {
  // With no database selected DATABASE() is NULL, the comparison matches nothing, and the list is
  // empty rather than an error.
  auto rows = BRUME_TRY(db.Query(ctx,
                                 "SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE, COALESCE(TABLE_ROWS, 0)\n"
                                 "FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() ORDER BY TABLE_NAME"));
  std::vector<TableInfo> tables;
  for (const auto& r : rows.rows) {
    if (r.size() < 4) return Fail("sql: unexpected table row");
    TableInfo t;
    t.schema = CellText(r[0]);
    t.name = CellText(r[1]);
    // The search matches "SYSTEM VIEW" as well as "VIEW"; "BASE TABLE" falls through to "table".
    t.type = CellText(r[2]).find("VIEW") != std::string::npos ? "view" : "table";
    t.rowEstimate = IntOr(r[3], 0);
    tables.push_back(std::move(t));
  }
  return tables;
}

Result<Catalog::ColumnsAndKey> MysqlCatalog::Columns(const Context& ctx, Queryer& db, std::string_view schema,
                                                     std::string_view table) {
  auto rows = BRUME_TRY(
      db.Query(ctx,
               fmt::format("SELECT ORDINAL_POSITION, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE = 'YES', COLUMN_DEFAULT, "
                           "COLUMN_KEY = 'PRI', EXTRA, COLUMN_COMMENT\n"
                           "FROM information_schema.COLUMNS WHERE {} AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                           kSchemaIs),
               SchemaTable(schema, table)));
  ColumnsAndKey out;
  for (const auto& r : rows.rows) {
    if (r.size() < 8) return Fail("sql: unexpected column row");
    ColumnInfo c;
    c.position = static_cast<int>(IntOr(r[0], 0));
    c.name = CellText(r[1]);
    c.type = CellText(r[2]);
    c.nullable = IntOr(r[3], 0) != 0;
    // The cell is handed over as it came, so that a NULL default is not flattened into text here.
    c.default_value = r[4];
    c.primaryKey = IntOr(r[5], 0) != 0;
    // EXTRA can hold other attributes too, hence a search in the text and not a comparison.
    c.autoIncrement = scan::ToLower(CellText(r[6])).find("auto_increment") != std::string::npos;
    c.comment = CellText(r[7]);
    out.columns.push_back(std::move(c));
  }
  // information_schema gives no error for an unknown table, just no rows, so an empty column list
  // is what reveals it.
  if (out.columns.empty()) return Failf("table {} not found", table);

  // The key is read separately for its own column order. For a table (a, b) with PRIMARY KEY (b,
  // a) this gives b, a, while the per-column flags could only give a, b. Those flags serve as the
  // fallback when this query fails; a query that succeeds without rows means there is no primary
  // key.
  auto keys = db.Query(ctx,
                       fmt::format("SELECT COLUMN_NAME FROM information_schema.STATISTICS\n"
                                   "WHERE {} AND TABLE_NAME = ? AND INDEX_NAME = 'PRIMARY' ORDER BY SEQ_IN_INDEX",
                                   kSchemaIs),
                       SchemaTable(schema, table));
  if (keys) {
    for (const auto& r : keys->rows) {
      if (!r.empty() && r[0]) out.key.push_back(*r[0]);
    }
  } else {
    for (const auto& c : out.columns) {
      if (c.primaryKey) out.key.push_back(c.name);
    }
  }
  return out;
}

RowOrder MysqlCatalog::GetRowOrder(const Context& ctx, Queryer& db, std::string_view schema, std::string_view table,
                                   const ColumnsAndKey& meta) {
  if (!meta.key.empty()) return RowOrder{meta.key, ""};
  auto rows = db.Query(ctx,
                       fmt::format("SELECT INDEX_NAME, COLUMN_NAME FROM information_schema.STATISTICS\n"
                                   "WHERE {} AND TABLE_NAME = ? AND NON_UNIQUE = 0 ORDER BY INDEX_NAME, SEQ_IN_INDEX",
                                   kSchemaIs),
                       SchemaTable(schema, table));
  if (!rows) return {};
  // A unique index admits several rows with NULL in it, so a nullable column cannot help to
  // identify a row. The name itself is NULL for an expression in the index, and that is turned
  // down too.
  auto not_null = [&meta](const Cell& name) {
    return name && std::any_of(meta.columns.begin(), meta.columns.end(),
                               [&name](const ColumnInfo& c) { return c.name == *name && !c.nullable; });
  };
  // index name -> its columns, or nothing once a column is nullable or an expression
  std::map<std::string, std::optional<std::vector<std::string>>> indexes;
  for (const auto& r : rows->rows) {
    if (r.size() < 2) continue;
    // try_emplace leaves an existing entry alone, so an index already ruled out stays ruled out
    // when its later columns arrive.
    auto& columns = indexes.try_emplace(CellText(r[0]), std::vector<std::string>{}).first->second;
    if (!columns) continue;
    if (not_null(r[1])) {
      columns->push_back(*r[1]);
    } else {
      columns.reset();
    }
  }
  RowOrder best;
  for (auto& [name, columns] : indexes) {
    // The strict comparison lets the first index in name order win a tie. Given ua(a, b), ub(c)
    // and uc(d), all NOT NULL, ub replaces ua and uc does not replace ub.
    if (columns && !columns->empty() && (best.columns.empty() || columns->size() < best.columns.size())) {
      best.columns = std::move(*columns);
    }
  }
  return best;
}

Result<int64_t> MysqlCatalog::Estimate(const Context& ctx, Queryer& db, std::string_view schema,
                                       std::string_view table) {
  auto row = db.QueryRow(
      ctx, fmt::format("SELECT TABLE_ROWS FROM information_schema.TABLES WHERE {} AND TABLE_NAME = ?", kSchemaIs),
      SchemaTable(schema, table));
  // Failures become -1 instead of an error, the same value as for a NULL row count, so callers see
  // one form of "unknown".
  if (!row || !*row || (*row)->empty()) return -1;
  return IntOr((**row)[0], -1);
}

std::string MysqlCatalog::CountSQL(const Dialect& d, const TableDataRequest& request) {
  std::string sql = d.CountSQL(request);
  // MariaDB takes the limit as a statement prefix, in seconds. A MariaDB server without that
  // feature gets the plain count, with no limit.
  if (maria_db_) return max_stmt_time_ ? "SET STATEMENT max_statement_time=2 FOR " + sql : sql;
  size_t at = sql.find("SELECT ");
  // MySQL reads the hint, in milliseconds, only directly after the SELECT keyword. Just the first
  // match is replaced, and 7 is the length of "SELECT " with its space; SQL without that text is
  // returned unchanged.
  if (at != std::string::npos) sql.replace(at, 7, "SELECT /*+ MAX_EXECUTION_TIME(2000) */ ");
  return sql;
}

Result<db::TableStructure> MysqlCatalog::Structure(const Context& ctx, Queryer& db, std::string_view schema,
                                                   std::string_view table) {
  // Running this first means an unknown table stops here with a clear error, before the other
  // queries.
  auto cols = BRUME_TRY(Columns(ctx, db, schema, table));
  db::TableStructure s;
  s.schema = std::string(schema);
  s.name = std::string(table);
  s.type = "table";
  s.columns = std::move(cols.columns);
  if (auto meta = ReadMeta(ctx, db, schema, table)) {
    if (meta->first.find("VIEW") != std::string::npos) s.type = "view";
    s.info = std::move(meta->second);
  }
  s.indexes = BRUME_TRY(ReadIndexes(ctx, db, schema, table));
  s.foreignKeys = BRUME_TRY(ReadForeignKeys(ctx, db, schema, table));
  auto ddl = db.QueryRow(ctx, "SHOW CREATE TABLE " + Dialect("mysql").Qualify(schema, table));
  // The statement is in the second column, for a view as well, where further columns follow. If
  // the query fails, ddl stays empty and the rest of the structure is still returned.
  if (ddl && *ddl && (*ddl)->size() >= 2) s.ddl = CellText((**ddl)[1]) + ";\n";
  return s;
}

Result<db::Completion> MysqlCatalog::Completion(const Context& ctx, Queryer& db) {
  db::Completion c;
  if (auto row = db.QueryRow(ctx, "SELECT DATABASE()"); row && *row && !(*row)->empty()) {
    c.defaultSchema = CellText((**row)[0]);
  }
  // The row limit bounds the reply for very large schemas. Because of the sort order, what it cuts
  // off is the columns of the last tables by name.
  auto rows = BRUME_TRY(db.Query(ctx,
                                 "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS\n"
                                 "WHERE TABLE_SCHEMA = DATABASE() ORDER BY TABLE_NAME, ORDINAL_POSITION LIMIT 50000"));
  for (const auto& r : rows.rows) {
    if (r.size() < 3) return Fail("sql: unexpected completion row");
    // The map entries for a schema and a table come into being with their first column, and the
    // columns keep the table's own order.
    c.schemas[CellText(r[0])][CellText(r[1])].push_back(CellText(r[2]));
  }
  return c;
}

}  // namespace brume::db
