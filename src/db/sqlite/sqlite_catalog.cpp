// Catalogue queries of SQLite: sqlite_master and PRAGMAs of the "main" database.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "db/client_util.h"
#include "db/generic.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

const Dialect& D() {
  static const Dialect d("sqlite");
  return d;
}

// Holds no state: each method runs its queries on the Queryer it is given. The schema arguments
// are ignored, since "main" is the one schema reported.
class SqliteCatalog final : public Catalog {
 public:
  Result<std::vector<std::string>> ListDatabases(const Context&, Queryer&) override {
    return std::vector<std::string>{"main"};
  }

  Result<std::vector<TableInfo>> ListTables(const Context& ctx, Queryer& db) override {
    auto rows = BRUME_TRY(db.Query(ctx,
                                   "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT "
                                   "LIKE 'sqlite_%' ORDER BY name"));
    std::vector<TableInfo> out;
    out.reserve(rows.rows.size());
    for (const auto& row : rows.rows) out.push_back(TableInfo{"main", CellText(row[0]), CellText(row[1]), -1});
    return out;
  }

  // table_xinfo also lists generated columns, which table_info leaves out. For an unknown table it
  // returns no rows instead of an error, hence the emptiness test after the loop.
  Result<ColumnsAndKey> Columns(const Context& ctx, Queryer& db, std::string_view, std::string_view table) override {
    auto rows = BRUME_TRY(db.Query(ctx, "PRAGMA table_xinfo(" + D().QuoteIdent(table) + ")"));
    ColumnsAndKey out;
    std::vector<std::pair<int64_t, std::string>> key;  // pos, name
    for (const auto& row : rows.rows) {
      // cid, name, type, notnull, dflt_value, pk, hidden
      if (row.size() < 7) continue;
      // 1 marks a hidden column of a virtual table. Generated columns carry 2 or 3 and are kept.
      if (CellInt(row[6]) == 1) continue;
      ColumnInfo c;
      // SQLite counts columns from 0, positions here from 1.
      c.position = static_cast<int>(CellInt(row[0])) + 1;
      c.name = CellText(row[1]);
      c.type = scan::ToLower(CellText(row[2]));
      c.nullable = CellInt(row[3]) == 0;
      c.default_value = row[4];
      // The value is the column's place within the key, from 1, or 0 outside it. For columns a, b
      // with PRIMARY KEY (b, a), b has 1 and a has 2, and the sort below returns b, a.
      int64_t pk = CellInt(row[5]);
      c.primaryKey = pk > 0;
      if (pk > 0) key.emplace_back(pk, c.name);
      out.columns.push_back(std::move(c));
    }
    if (out.columns.empty()) return Failf("table {} not found", table);
    std::stable_sort(key.begin(), key.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [pos, name] : key) out.key.push_back(name);
    // In an ordinary table a single key column declared exactly INTEGER is an alias of the rowid,
    // which SQLite fills in by itself. "INT" or a key of two columns gets no such treatment.
    if (out.key.size() == 1) {
      for (auto& c : out.columns) {
        if (c.name == out.key[0] && scan::ToLower(c.type) == "integer") c.autoIncrement = true;
      }
    }
    return out;
  }

  // Without a primary key a table is ordered by its rowid, the key of its own b-tree (free to
  // sort by); a view has no row identity.
  RowOrder GetRowOrder(const Context& ctx, Queryer& db, std::string_view, std::string_view table,
                       const ColumnsAndKey& meta) override {
    // The key goes into the first field and the rowid alias into the second. An empty result means
    // that the rows have no stable order to offer.
    if (!meta.key.empty()) return RowOrder{meta.key, ""};
    auto type = db.QueryRow(ctx, "SELECT type FROM sqlite_master WHERE name = ?", {std::string(table)});
    // A failed query, a missing object and a view all end in the empty order; no error is passed
    // on.
    if (!type || !*type || (*type)->empty() || CellText((**type)[0]) != "table") return {};
    // A column of the same name hides the rowid behind that alias.
    for (std::string_view alias : {"rowid", "_rowid_", "oid"}) {
      bool hidden = std::any_of(meta.columns.begin(), meta.columns.end(),
                                [alias](const ColumnInfo& c) { return scan::ToLower(c.name) == alias; });
      // With a column called "rowid" the answer is "_rowid_". Only a table that uses all three
      // names gets no order.
      if (!hidden) return RowOrder{{}, std::string(alias)};
    }
    return {};
  }

  // -1 stands for no estimate. The exact count is taken in Structure, for one table at a time.
  Result<int64_t> Estimate(const Context&, Queryer&, std::string_view, std::string_view) override { return -1; }

  // Columns, index list and foreign keys are required, and their errors end the call. The DDL, row
  // count, sizes and sequence are extras: if one of those queries fails, its fields keep their
  // defaults.
  Result<db::TableStructure> Structure(const Context& ctx, Queryer& db, std::string_view,
                                       std::string_view table) override {
    auto cols = BRUME_TRY(Columns(ctx, db, "main", table));
    db::TableStructure s;
    s.schema = "main";
    s.name = std::string(table);
    s.type = "table";
    s.columns = cols.columns;
    std::string tname(table);
    if (auto row = db.QueryRow(ctx, "SELECT type FROM sqlite_master WHERE name = ?", {tname}); row && *row) {
      s.type = CellText((**row)[0]);
    }

    auto index_list = BRUME_TRY(db.Query(ctx, "PRAGMA index_list(" + D().QuoteIdent(table) + ")"));
    bool has_primary = false;
    for (const auto& row : index_list.rows) {
      // seq, name, unique, origin, partial
      if (row.size() < 5) continue;
      IndexInfo idx;
      idx.name = CellText(row[1]);
      idx.unique = CellInt(row[2]) == 1;
      std::string origin = CellText(row[3]);
      idx.primary = origin == "pk";
      idx.method = "btree";
      // A part of an index that is an expression has a null name and is listed as "<expr>", so the
      // remaining columns keep their places.
      if (auto info = db.Query(ctx, "PRAGMA index_info(" + D().QuoteIdent(idx.name) + ")")) {
        for (const auto& r : info->rows) {
          // seqno, cid, name
          if (r.size() >= 3) idx.columns.push_back(r[2] ? *r[2] : "<expr>");
        }
      }
      // SQLite stores no SQL for the indexes it makes itself for UNIQUE and PRIMARY KEY. Those get
      // a text built from the origin, such as "(automatic index for u constraint)".
      auto def = db.QueryRow(ctx, "SELECT sql FROM sqlite_master WHERE type='index' AND name = ?", {idx.name});
      if (def && *def && !CellText((**def)[0]).empty()) {
        idx.definition = CellText((**def)[0]);
      } else {
        idx.definition = "(automatic index for " + origin + " constraint)";
      }
      has_primary = has_primary || idx.primary;
      s.indexes.push_back(std::move(idx));
    }
    // An INTEGER PRIMARY KEY is the table's own b-tree and does not appear in index_list. An entry
    // is made up for it and placed first, so the key still shows among the indexes.
    if (!has_primary && !cols.key.empty()) s.indexes.insert(s.indexes.begin(), PrimaryKeyIndex(D(), cols.key, "rowid"));

    auto fks = BRUME_TRY(db.Query(ctx, "PRAGMA foreign_key_list(" + D().QuoteIdent(table) + ")"));
    std::vector<int64_t> order;
    // Each row holds one column pair, and the pairs of a composite key share an id. Two rows with
    // id 0 on table orders become one key, fk_orders_0, with two columns. order keeps the sequence
    // in which SQLite lists them, as the map sorts by id.
    std::map<int64_t, ForeignKey> groups;
    for (const auto& row : fks.rows) {
      // id, seq, table, from, to, on_update, on_delete, match
      if (row.size() < 7) continue;
      int64_t id = CellInt(row[0]);
      auto [it, fresh] = groups.try_emplace(id);
      ForeignKey& fk = it->second;
      if (fresh) {
        order.push_back(id);
        fk.name = fmt::format("fk_{}_{}", table, id);
        fk.refSchema = "main";
        fk.refTable = CellText(row[2]);
        fk.onUpdate = CellText(row[5]);
        fk.onDelete = CellText(row[6]);
      }
      fk.columns.push_back(CellText(row[3]));
      fk.refColumns.push_back(CellText(row[4]));
    }
    for (int64_t id : order) s.foreignKeys.push_back(std::move(groups[id]));

    // The IN test yields 1 for the table or view and 0 for the rest, so descending order puts it
    // before its indexes and triggers, which follow by name.
    if (auto texts = db.Query(ctx,
                              "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND sql IS NOT NULL ORDER BY type IN "
                              "('table','view') DESC, name",
                              {tname})) {
      std::string ddl;
      for (const auto& row : texts->rows) {
        if (row.empty() || !row[0]) continue;
        if (!ddl.empty()) ddl += "\n\n";
        ddl += TrimStatementEnd(*row[0]) + ";";
      }
      if (!ddl.empty()) ddl += "\n";
      s.ddl = ddl;
    }

    TableMeta info;
    info.engine = "SQLite";
    if (auto enc = db.QueryRow(ctx, "PRAGMA encoding"); enc && *enc) info.charset = CellText((**enc)[0]);
    // A view has no pages or sequence of its own, and counting it would run its whole query.
    if (s.type == "table") {
      if (auto count = db.QueryRow(ctx, "SELECT COUNT(*) FROM " + D().QuoteIdent(table)); count && *count) {
        info.rowCount = CellInt((**count)[0], -1);
      }
      // dbstat exists only in SQLite builds that enable it; elsewhere the query fails and the
      // sizes stay unset. With 4096-byte pages, three table pages and one index page give 12288
      // and 4096, 16384 in total.
      auto sizes = db.QueryRow(ctx,
                               "SELECT\n\t\t\tCOALESCE(SUM(CASE WHEN name = ? THEN pgsize ELSE 0 END), -1),\n\t\t\t"
                               "COALESCE(SUM(CASE WHEN name != ? THEN pgsize ELSE 0 END), 0)\n\t\tFROM dbstat WHERE "
                               "name = ? OR name IN (SELECT name FROM sqlite_master WHERE type = 'index' AND "
                               "tbl_name = ?)",
                               {tname, tname, tname, tname});
      if (sizes && *sizes && (*sizes)->size() >= 2) {
        int64_t data = CellInt((**sizes)[0], -1);
        int64_t index = CellInt((**sizes)[1], 0);
        if (data >= 0) {
          info.dataBytes = data;
          info.indexBytes = index;
          info.totalBytes = data + index;
          // Integer division: 12288 bytes over 100 rows give 122. The test keeps an empty table
          // from dividing by zero.
          if (info.rowCount > 0) info.avgRowLength = data / info.rowCount;
        }
      }
      // sqlite_sequence exists only once some table uses AUTOINCREMENT. It stores the highest
      // value used, so 41 is reported as 42, the next one.
      if (auto seq = db.QueryRow(ctx, "SELECT seq FROM sqlite_sequence WHERE name = ?", {tname}); seq && *seq) {
        info.autoIncrement = CellInt((**seq)[0], 0) + 1;
      }
    }
    s.info = info;
    return s;
  }

  Result<db::Completion> Completion(const Context& ctx, Queryer& db) override {
    auto tables = BRUME_TRY(ListTables(ctx, db));
    db::Completion out;
    out.defaultSchema = "main";
    auto& schema = out.schemas["main"];
    for (const auto& t : tables) {
      auto cols = db.Query(ctx, "PRAGMA table_info(" + D().QuoteIdent(t.name) + ")");
      // One unreadable table, such as a broken view, is left out without spoiling completion for
      // the others.
      if (!cols) continue;
      // The entry is created before the columns are read, so a table without listed columns can
      // still be completed by name.
      auto& names = schema[t.name];
      for (const auto& row : cols->rows) {
        if (row.size() >= 2 && row[1]) names.push_back(*row[1]);
      }
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Catalog> NewSQLiteCatalog() { return std::make_unique<SqliteCatalog>(); }

}  // namespace brume::db
