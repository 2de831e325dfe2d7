// Catalogue queries of DuckDB: the duckdb_* table functions of the current database.
// Table names match case-insensitively, schema names exactly; no schema means "main".
#include <algorithm>

#include <fmt/format.h>

#include "db/client_util.h"
#include "db/generic.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// Built on the first call and shared by all later ones.
const Dialect& D() {
  static const Dialect d("duckdb");
  return d;
}

std::string DuckSchema(std::string_view schema) { return schema.empty() ? "main" : std::string(schema); }

// The order matters: queries using these arguments have the schema as their first "?" and the
// table as their second.
Args SchemaTable(std::string_view schema, std::string_view table) { return {DuckSchema(schema), std::string(table)}; }

// "[a, b]" as its names.
std::vector<std::string> DuckList(std::string_view text) {
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // Without a further comma the count is npos, which takes the rest of the text. For "a, b" the
    // pieces are "a" and " b", trimmed to "b"; "[]" leaves no text and gives an empty list.
    std::string_view piece = scan::Trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Index expressions: like DuckList, each name also stripped of its quotes.
std::vector<std::string> IndexColumns(std::string_view text) {
  std::vector<std::string> out;
  // Both kinds of quote are stripped in any mix, since an expression can be quoted twice: ['"my
  // col"', id] gives my col and id.
  for (const std::string& name : DuckList(text)) {
    std::string_view v = name;
    while (!v.empty() && (v.front() == '\'' || v.front() == '"')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\'' || v.back() == '"')) v.remove_suffix(1);
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

// Holds no state: each method asks the Queryer it is given, and the catalogue queries are limited
// to current_database() so that other attached databases stay out. Structure builds on Columns,
// which in turn calls PrimaryKey.
class DuckdbCatalog final : public Catalog {
 public:
  Result<std::vector<std::string>> ListDatabases(const Context& ctx, Queryer& db) override {
    auto row = BRUME_TRY(db.QueryRow(ctx, "SELECT current_database()"));
    if (!row || row->empty()) return Fail("sql: no rows in result set");
    return std::vector<std::string>{CellText((*row)[0])};
  }

  Result<std::vector<TableInfo>> ListTables(const Context& ctx, Queryer& db) override {
    // Views carry -1 as their size, the same value a table gets when its estimate is NULL, so the
    // fourth column always parses as a number. ORDER BY 1, 2 applies to the whole union and mixes
    // tables and views by schema and name.
    auto rows = BRUME_TRY(db.Query(ctx,
                                   "SELECT schema_name, table_name, 'table', COALESCE(estimated_size, -1) FROM "
                                   "duckdb_tables()\n"
                                   "WHERE database_name = current_database() AND NOT internal\n"
                                   "UNION ALL\n"
                                   "SELECT schema_name, view_name, 'view', -1 FROM duckdb_views()\n"
                                   "WHERE database_name = current_database() AND NOT internal\n"
                                   "ORDER BY 1, 2"));
    std::vector<TableInfo> out;
    for (const auto& row : rows.rows) {
      if (row.size() < 4) return Fail("unexpected table listing row");
      out.push_back(TableInfo{CellText(row[0]), CellText(row[1]), CellText(row[2]), BRUME_TRY(ParseInt(row[3]))});
    }
    return out;
  }

  Result<std::vector<std::string>> PrimaryKey(const Context& ctx, Queryer& db, std::string_view schema,
                                              std::string_view table) {
    // The constraint holds its columns as one list; unnest turns that into a row per column. A
    // table without a primary key, or a view, yields no rows and so an empty key rather than an
    // error.
    auto rows = BRUME_TRY(db.Query(ctx,
                                   "SELECT unnest(constraint_column_names) FROM duckdb_constraints()\n"
                                   "WHERE database_name = current_database() AND schema_name = ? AND "
                                   "lower(table_name) = lower(?) AND constraint_type = 'PRIMARY KEY'",
                                   SchemaTable(schema, table)));
    std::vector<std::string> out;
    out.reserve(rows.rows.size());
    for (const auto& row : rows.rows) out.push_back(CellText(row.at(0)));
    return out;
  }

  // Without a primary key a base table is ordered by its rowid; a view has none.
  RowOrder GetRowOrder(const Context& ctx, Queryer& db, std::string_view schema, std::string_view table,
                       const ColumnsAndKey& meta) override {
    if (!meta.key.empty()) return RowOrder{meta.key, ""};
    // A user column named rowid, in any letter case, hides DuckDB's built-in one. Its values need
    // not be unique, so no order is offered at all.
    bool hidden = std::any_of(meta.columns.begin(), meta.columns.end(),
                              [](const ColumnInfo& c) { return scan::ToLower(c.name) == "rowid"; });
    if (hidden) return {};
    // Only base tables are listed by duckdb_tables(), so a view finds no row here. A failed query
    // is treated the same way, giving an empty order instead of an error.
    auto own = db.QueryRow(ctx,
                           "SELECT 1 FROM duckdb_tables()\n"
                           "WHERE database_name = current_database() AND schema_name = ? AND "
                           "lower(table_name) = lower(?)",
                           SchemaTable(schema, table));
    if (!own || !*own) return {};
    return RowOrder{{}, "rowid"};
  }

  Result<ColumnsAndKey> Columns(const Context& ctx, Queryer& db, std::string_view schema,
                                std::string_view table) override {
    auto rows = BRUME_TRY(db.Query(ctx,
                                   "SELECT column_index, column_name, data_type, is_nullable, column_default, "
                                   "COALESCE(comment, '') FROM duckdb_columns()\n"
                                   "WHERE database_name = current_database() AND schema_name = ? AND "
                                   "lower(table_name) = lower(?)\n"
                                   "ORDER BY column_index",
                                   SchemaTable(schema, table)));
    ColumnsAndKey out;
    for (const auto& row : rows.rows) {
      if (row.size() < 6) continue;
      ColumnInfo c;
      c.position = static_cast<int>(CellInt(row[0]));
      c.name = CellText(row[1]);
      c.type = scan::ToLower(CellText(row[2]));
      c.nullable = scan::ToLower(CellText(row[3])) == "true";
      c.default_value = row[4];
      // An automatic number shows only in the default: "nextval('ids')" sets the flag, a plain "0"
      // does not. The first test keeps a NULL default from being dereferenced.
      c.autoIncrement = c.default_value && scan::ToLower(*c.default_value).starts_with("nextval(");
      c.comment = CellText(row[5]);
      out.columns.push_back(std::move(c));
    }
    // The catalogue function returns no rows for an unknown name instead of failing, so an empty
    // result is what reveals a missing table.
    if (out.columns.empty()) return Failf("table {} not found", table);
    out.key = BRUME_TRY(PrimaryKey(ctx, db, schema, table));
    // Each column of a composite key is marked: with the key (a, b), both a and b get the flag.
    // The comparison is exact, as both names come from the catalogue and not from the caller.
    for (auto& c : out.columns) {
      for (const auto& k : out.key) c.primaryKey = c.primaryKey || c.name == k;
    }
    return out;
  }

  Result<db::TableStructure> Structure(const Context& ctx, Queryer& db, std::string_view schema,
                                       std::string_view table) override {
    // Runs first so that an unknown table fails here. The later queries add detail only: when one
    // of them fails, its part is left out and the rest is still returned.
    auto cols = BRUME_TRY(Columns(ctx, db, schema, table));
    const Args args = SchemaTable(schema, table);
    db::TableStructure s;
    s.schema = DuckSchema(schema);
    s.name = std::string(table);
    s.type = "table";
    s.columns = cols.columns;

    std::vector<std::string> ddl;
    Cell estimated;
    // The name is looked up as a table first and as a view only when that gives no row. If neither
    // answers, the type stays "table" and no CREATE statement is added.
    auto own = db.QueryRow(ctx,
                           "SELECT sql, estimated_size FROM duckdb_tables()\n"
                           "WHERE database_name = current_database() AND schema_name = ? AND "
                           "lower(table_name) = lower(?)",
                           args);
    if (own && *own && (*own)->size() >= 2) {
      if ((**own)[0]) ddl.push_back(TrimStatementEnd(*(**own)[0]) + ";");
      estimated = (**own)[1];
    } else if (auto view = db.QueryRow(ctx,
                                       "SELECT sql FROM duckdb_views()\n"
                                       "WHERE database_name = current_database() AND schema_name = ? AND "
                                       "lower(view_name) = lower(?)",
                                       args);
               view && *view) {
      s.type = "view";
      if (!(*view)->empty() && (**view)[0]) ddl.push_back(TrimStatementEnd(*(**view)[0]) + ";");
    }

    // Built from the key columns rather than read from duckdb_indexes(), and placed before the
    // indexes found there.
    if (!cols.key.empty()) s.indexes.push_back(PrimaryKeyIndex(D(), cols.key, "art"));
    if (auto rows = db.Query(ctx,
                             "SELECT index_name, is_unique, COALESCE(sql, ''), COALESCE(expressions, '') FROM "
                             "duckdb_indexes()\n"
                             "WHERE database_name = current_database() AND schema_name = ? AND "
                             "lower(table_name) = lower(?) ORDER BY index_name",
                             args)) {
      for (const auto& row : rows->rows) {
        if (row.size() < 4) continue;
        IndexInfo idx;
        idx.name = CellText(row[0]);
        idx.unique = scan::ToLower(CellText(row[1])) == "true";
        idx.method = "art";
        idx.definition = CellText(row[2]);
        idx.columns = IndexColumns(CellText(row[3]));
        // An index without SQL text is still listed below, but adds nothing to the DDL.
        if (!idx.definition.empty()) ddl.push_back(TrimStatementEnd(idx.definition) + ";");
        s.indexes.push_back(std::move(idx));
      }
    }
    if (auto rows = db.Query(ctx,
                             "SELECT constraint_index, constraint_column_names, referenced_table, "
                             "referenced_column_names FROM duckdb_constraints()\n"
                             "WHERE database_name = current_database() AND schema_name = ? AND "
                             "lower(table_name) = lower(?) AND constraint_type = 'FOREIGN KEY'\n"
                             "ORDER BY constraint_index",
                             args)) {
      for (const auto& row : rows->rows) {
        // The index is tested here because the name below dereferences the parsed value.
        if (row.size() < 4 || !ParseInt(row[0])) continue;
        ForeignKey fk;
        // The name is made up from the table name as the caller wrote it and the constraint's
        // index: "orders" with index 2 gives "fk_orders_2".
        fk.name = fmt::format("fk_{}_{}", table, *ParseInt(row[0]));
        fk.columns = DuckList(CellText(row[1]));
        // The query returns no schema for the referenced table, so the table's own schema is used.
        fk.refSchema = s.schema;
        fk.refTable = CellText(row[2]);
        fk.refColumns = DuckList(CellText(row[3]));
        s.foreignKeys.push_back(std::move(fk));
      }
    }
    // The table's or view's statement was pushed first, so it leads and its indexes follow, with a
    // blank line between statements and none before the first.
    for (size_t i = 0; i < ddl.size(); i++) s.ddl += (i ? "\n\n" : "") + ddl[i];
    if (!s.ddl.empty()) s.ddl += "\n";

    TableMeta info;
    info.engine = "DuckDB";
    if (s.type == "table") {
      // An exact count can be slow on a large table, so it gets three seconds. After that, or on
      // any other failure, the catalogue's estimate is used; with neither, rowCount keeps its
      // default. Views are not counted, as that would run their query.
      auto [count_ctx, cancel] = WithTimeout(ctx, std::chrono::seconds(3));
      auto count = db.QueryRow(count_ctx, "SELECT COUNT(*) FROM " + D().Qualify(s.schema, s.name));
      cancel();
      if (count && *count && !(*count)->empty() && ParseInt((**count)[0])) {
        info.rowCount = *ParseInt((**count)[0]);
      } else if (estimated && ParseInt(estimated)) {
        info.rowCount = *ParseInt(estimated);
      }
    }
    s.info = info;
    return s;
  }

  Result<db::Completion> Completion(const Context& ctx, Queryer& db) override {
    auto rows = BRUME_TRY(db.Query(ctx,
                                   "SELECT schema_name, table_name, column_name FROM duckdb_columns()\n"
                                   "WHERE database_name = current_database() AND NOT internal ORDER BY "
                                   "schema_name, table_name, column_index"));
    db::Completion out;
    out.defaultSchema = "main";
    // Indexing creates the entry, so "main" is present even in a database without tables.
    out.schemas["main"];
    for (const auto& row : rows.rows) {
      if (row.size() < 3) return Fail("unexpected completion row");
      // Missing schema and table entries are created on the way. The query sorts by column_index,
      // so appending keeps the columns in table order.
      out.schemas[CellText(row[0])][CellText(row[1])].push_back(CellText(row[2]));
    }
    return out;
  }

  Result<int64_t> Estimate(const Context& ctx, Queryer& db, std::string_view schema, std::string_view table) override {
    auto row = db.QueryRow(ctx,
                           "SELECT estimated_size FROM duckdb_tables()\n"
                           "WHERE database_name = current_database() AND schema_name = ? AND "
                           "lower(table_name) = lower(?)",
                           SchemaTable(schema, table));
    // -1 stands for an unknown size: a failed query, a missing table and a view all end here, and
    // none is reported as an error.
    if (!row || !*row || (*row)->empty()) return -1;
    return CellInt((**row)[0], -1);
  }
};

}  // namespace

std::unique_ptr<Catalog> NewDuckDBCatalog() { return std::make_unique<DuckdbCatalog>(); }

}  // namespace brume::db
