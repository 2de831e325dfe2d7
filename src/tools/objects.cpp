/*
 * Reads the system catalogues of a PostgreSQL, MySQL-family or SQLite database and turns the
 * routines, triggers, enums and sequences found there into DBObject records with a one-line
 * summary and a definition text. ListDatabaseObjects picks the lister by the client's dynamic type
 * and then, for a SqlClient, by its kind string. The PostgreSQL readers append to one shared
 * vector, so the result follows the order of their calls and, within each, the ORDER BY of the
 * query. A definition is the server's own text where it gives one; otherwise it is put together
 * here from catalogue columns.
 */
#include "tools/objects.h"

#include <fmt/format.h>

#include <charconv>

#include "base/encoding.h"
#include "db/dialect.h"
#include "db/generic.h"
#include "db/postgres/pg_client.h"
#include "db/triggers.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// NULL and a column past the end of the row both read as "". A caller that must tell NULL apart
// has to test the cell itself, as the enum and sequence readers do.
std::string Cell0(const Row& row, size_t i) { return i < row.size() ? row[i].value_or("") : ""; }

// The whole cell must be one decimal integer that fits int64: "10" gives 10, while "10x", "" and
// NULL give nullopt. from_chars stops at the first foreign character without an error, so the end
// pointer is compared as well.
std::optional<int64_t> ToInt(const Cell& cell) {
  if (!cell) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(cell->data(), cell->data() + cell->size(), v);
  if (ec != std::errc() || p != cell->data() + cell->size()) return std::nullopt;
  return v;
}

// Header facts as a list line: "BEFORE INSERT / UPDATE · orders", or the table alone.
std::string TriggerSummary(std::string_view definition, std::string_view table) {
  TriggerMeta meta = ParseTriggerMeta(definition);
  if (meta.timing.empty() && meta.events.empty()) return std::string(table);
  // The trim matters when only one of the two is known: timing "AFTER" with no events would
  // otherwise leave a double space before the dot.
  return std::string(TrimSpace(meta.timing + " " + meta.events)) + " · " + std::string(table);
}

// Rebuilds the statement from the separate columns of information_schema.TRIGGERS. The action is
// trimmed first so that a line break after its last ";" cannot hide it and cause a second one:
// "... END" gains a semicolon, "... END;\n" ends with just its own.
std::string MySQLTriggerText(const Dialect& d, std::string_view name, std::string_view timing, std::string_view event,
                             std::string_view table, std::string_view orientation, std::string_view action) {
  std::string text = fmt::format("CREATE TRIGGER {}\n{} {} ON {}\nFOR EACH {}\n{}", d.QuoteIdent(name), timing, event,
                                 d.QuoteIdent(table), orientation, TrimSpace(action));
  if (!text.ends_with(";")) text += ";";
  return text;
}

// The prokind filter does more than choose kinds: pg_get_functiondef raises an error for an
// aggregate, and that one error would fail the whole query and lose every routine.
void PGRoutines(const Context& ctx, PgClient& c, std::vector<DBObject>& out) {
  auto rows = c.Query(ctx,
                      "\nSELECT\n  n.nspname,\n  p.proname,\n"
                      "  CASE WHEN p.prokind = 'p' THEN 'procedure' ELSE 'function' END,\n"
                      "  COALESCE(pg_get_function_identity_arguments(p.oid), ''),\n"
                      "  COALESCE(CASE WHEN p.prokind = 'p' THEN '' ELSE pg_get_function_result(p.oid) END, ''),\n"
                      "  COALESCE(pg_get_functiondef(p.oid), '')\nFROM pg_proc p\n"
                      "JOIN pg_namespace n ON n.oid = p.pronamespace\n"
                      "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')\n"
                      "  AND n.nspname NOT LIKE 'pg_temp_%'\n  AND p.prokind IN ('f', 'p')\n"
                      "ORDER BY n.nspname, p.proname");
  if (!rows) return;
  for (const auto& row : rows->rows) {
    if (row.size() < 6) continue;
    // Arguments "a integer" with result "text" give "(a integer) → text". The query returns an
    // empty result type for a procedure, which therefore shows its argument list alone.
    std::string summary = "(" + Cell0(row, 3) + ")";
    if (!Cell0(row, 4).empty()) summary += " → " + Cell0(row, 4);
    out.push_back(DBObject{Cell0(row, 2), Cell0(row, 0), Cell0(row, 1), summary, "", std::nullopt,
                           CloseDefinition(Cell0(row, 5), false)});
  }
}

// tgisinternal marks the triggers the server creates for itself, such as those that enforce
// foreign keys; they are left out because no user wrote them.
void PGTriggers(const Context& ctx, PgClient& c, std::vector<DBObject>& out) {
  auto rows = c.Query(ctx,
                      "\nSELECT\n  n.nspname,\n  t.tgname,\n  cl.relname,\n  pg_get_triggerdef(t.oid, true)\n"
                      "FROM pg_trigger t\nJOIN pg_class cl ON cl.oid = t.tgrelid\n"
                      "JOIN pg_namespace n ON n.oid = cl.relnamespace\nWHERE NOT t.tgisinternal\n"
                      "  AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')\n"
                      "ORDER BY n.nspname, cl.relname, t.tgname");
  if (!rows) return;
  for (const auto& row : rows->rows) {
    if (row.size() < 4) continue;
    std::string def = Cell0(row, 3);
    // Timing and events are parsed out of the definition text, so the summary and the definition
    // come from the same column.
    out.push_back(DBObject{"trigger", Cell0(row, 0), Cell0(row, 1), TriggerSummary(def, Cell0(row, 2)), Cell0(row, 2),
                           std::nullopt, CloseDefinition(def, true)});
  }
}

// The query gives one row per label, and the rows are gathered here into one object per type.
// Sorting by enumsortorder is essential: label order is the comparison order of a PostgreSQL enum,
// and the rebuilt DDL repeats it. The inner join on pg_enum means that a type without labels does
// not appear.
void PGEnums(const Context& ctx, PgClient& c, std::vector<DBObject>& out) {
  auto rows = c.Query(ctx,
                      "\nSELECT\n  n.nspname,\n  t.typname,\n  e.enumlabel\nFROM pg_type t\n"
                      "JOIN pg_enum e ON e.enumtypid = t.oid\nJOIN pg_namespace n ON n.oid = t.typnamespace\n"
                      "WHERE t.typtype = 'e'\n  AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')\n"
                      "ORDER BY n.nspname, t.typname, e.enumsortorder");
  if (!rows) return;
  struct EnumAcc {
    std::string schema, name;
    std::vector<std::string> labels;
  };
  std::vector<EnumAcc> enums;
  for (const auto& row : rows->rows) {
    if (row.size() < 3 || !row[2]) continue;
    // Schema and name are matched together, so types of the same name in two schemas stay
    // separate.
    auto it = std::find_if(enums.begin(), enums.end(),
                           [&](const EnumAcc& e) { return e.schema == Cell0(row, 0) && e.name == Cell0(row, 1); });
    // Insertion may move the vector's storage, so the iterator is taken again from what insert
    // returns.
    if (it == enums.end()) it = enums.insert(enums.end(), EnumAcc{Cell0(row, 0), Cell0(row, 1), {}});
    it->labels.push_back(*row[2]);
  }
  for (auto& e : enums) {
    std::string summary = fmt::format("{} value{}", e.labels.size(), e.labels.size() == 1 ? "" : "s");
    std::string def = BuildPGEnumDDL("postgres", e.schema, e.name, e.labels);
    out.push_back(DBObject{"enum", e.schema, e.name, summary, "", e.labels, def});
  }
}

// Numbers arrive as text and are parsed before use, since BuildPGSequenceDDL takes integers. The
// readable facts go into the object's values, the field that holds the labels for an enum.
void PGSequences(const Context& ctx, PgClient& c, std::vector<DBObject>& out) {
  auto rows = c.Query(ctx,
                      "\nSELECT\n  schemaname,\n  sequencename,\n  COALESCE(data_type::text, 'bigint'),\n"
                      "  start_value,\n  min_value,\n  max_value,\n  increment_by,\n  cycle,\n  cache_size,\n"
                      "  last_value\nFROM pg_sequences\n"
                      "WHERE schemaname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')\n"
                      "ORDER BY schemaname, sequencename");
  if (!rows) return;
  for (const auto& row : rows->rows) {
    if (row.size() < 10) continue;
    auto start = ToInt(row[3]), min = ToInt(row[4]), max = ToInt(row[5]), inc = ToInt(row[6]), cache = ToInt(row[8]);
    // A row with a missing or unreadable number is dropped whole, because the CREATE SEQUENCE text
    // needs each of these values.
    if (!start || !min || !max || !inc || !cache || !row[7]) continue;
    bool cycle = *row[7] == "t" || *row[7] == "true";
    // last_value is NULL until the sequence has handed out its first number, so it is kept as text
    // and is not among the required values.
    std::string last = row[9] ? *row[9] : "unused";
    std::string type = Cell0(row, 2);
    std::vector<std::string> facts{fmt::format("Type: {}", type),
                                   fmt::format("Last value: {}", last),
                                   fmt::format("Increment: {}", *inc),
                                   fmt::format("Start: {}", *start),
                                   fmt::format("Range: {} .. {}", *min, *max),
                                   fmt::format("Cache: {} · Cycle: {}", *cache, cycle ? "true" : "false")};
    out.push_back(DBObject{
        "sequence", Cell0(row, 0), Cell0(row, 1), fmt::format("last: {} · +{}", last, *inc), "", std::move(facts),
        BuildPGSequenceDDL("postgres", Cell0(row, 0), Cell0(row, 1), type, *start, *min, *max, *inc, *cache, cycle)});
  }
}

std::vector<DBObject> ListPGObjects(const Context& ctx, PgClient& c) {
  std::vector<DBObject> out;
  PGRoutines(ctx, c, out);
  PGTriggers(ctx, c, out);
  PGEnums(ctx, c, out);
  PGSequences(ctx, c, out);
  return out;
}

// The connection's current database limits both queries and becomes the schema of each object. As
// in the PostgreSQL readers, a failed query adds nothing and does not stop the next one.
std::vector<DBObject> ListMySQLObjects(const Context& ctx, SqlClient& c) {
  std::vector<DBObject> out;
  const std::string db = c.Database();
  const Dialect d(c.Kind());
  struct RoutineRow {
    std::string name, type, returns, body;
  };
  std::vector<RoutineRow> routines;
  // Read to the end (and so closed) before the SHOW CREATE statements run.
  if (auto rows = c.DB().Query(ctx,
                               "\nSELECT ROUTINE_NAME, ROUTINE_TYPE, COALESCE(DTD_IDENTIFIER, ''), "
                               "COALESCE(ROUTINE_DEFINITION, '')\nFROM information_schema.ROUTINES\n"
                               "WHERE ROUTINE_SCHEMA = ?\nORDER BY ROUTINE_TYPE, ROUTINE_NAME",
                               {db})) {
    for (const auto& row : rows->rows) {
      if (row.size() < 4 || !row[0]) continue;
      routines.push_back(RoutineRow{Cell0(row, 0), Cell0(row, 1), Cell0(row, 2), Cell0(row, 3)});
    }
  }
  for (const auto& r : routines) {
    // Whatever is not a procedure counts as a function, and the same choice selects the SHOW
    // CREATE form below.
    std::string kind = scan::ToUpper(r.type) == "PROCEDURE" ? "procedure" : "function";
    std::string def = ShowCreateMySQLRoutine(
        ctx, c.DB(), (kind == "procedure" ? "SHOW CREATE PROCEDURE " : "SHOW CREATE FUNCTION ") + d.QuoteIdent(r.name));
    // The fallback is the body alone, without a CREATE header. If the catalogue gave no body
    // either, the routine is still listed, with an empty definition.
    if (def.empty()) def = std::string(TrimSpace(r.body));
    out.push_back(DBObject{kind, db, r.name, r.returns.empty() ? kind : "returns " + r.returns, "", std::nullopt, def});
  }
  if (auto rows = c.DB().Query(ctx,
                               "\nSELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
                               "ACTION_ORIENTATION, ACTION_STATEMENT\nFROM information_schema.TRIGGERS\n"
                               "WHERE TRIGGER_SCHEMA = ?\nORDER BY EVENT_OBJECT_TABLE, TRIGGER_NAME",
                               {db})) {
    for (const auto& row : rows->rows) {
      if (row.size() < 6) continue;
      std::string name = Cell0(row, 0), table = Cell0(row, 1), timing = Cell0(row, 2), event = Cell0(row, 3);
      // The summary has the same shape as TriggerSummary's, here straight from the columns:
      // "BEFORE INSERT · orders".
      out.push_back(DBObject{"trigger", db, name, fmt::format("{} {} · {}", timing, event, table), table, std::nullopt,
                             MySQLTriggerText(d, name, timing, event, table, Cell0(row, 4), Cell0(row, 5))});
    }
  }
  return out;
}

// SQLite keeps the original CREATE TRIGGER text in sqlite_master, so nothing has to be rebuilt.
// The unqualified table name refers to the main database, hence the fixed schema "main".
Result<std::vector<DBObject>> ListSQLiteObjects(const Context& ctx, SqlClient& c) {
  auto rows = BRUME_TRY(c.DB().Query(
      ctx,
      "SELECT name, tbl_name, COALESCE(sql, '') FROM sqlite_master WHERE type = 'trigger' ORDER BY tbl_name, name"));
  std::vector<DBObject> out;
  for (const auto& row : rows.rows) {
    std::string def = Cell0(row, 2), table = Cell0(row, 1);
    out.push_back(DBObject{"trigger", "main", Cell0(row, 0), TriggerSummary(def, table), table, std::nullopt,
                           CloseDefinition(def, false)});
  }
  return out;
}

}  // namespace

Result<std::vector<DBObject>> ListDatabaseObjects(const Context& ctx, Client& client) {
  if (auto* pg = dynamic_cast<PgClient*>(&client)) return ListPGObjects(ctx, *pg);
  if (auto* sql = dynamic_cast<SqlClient*>(&client)) {
    if (IsMySQLFamily(sql->Kind())) return ListMySQLObjects(ctx, *sql);
    if (sql->Kind() == "sqlite") return ListSQLiteObjects(ctx, *sql);
  }
  return std::vector<DBObject>{};
}

// The separator goes before each label except the first, so no comma trails: labels a and b give "
// 'a',\n  'b'" between the parentheses. An empty list leaves the parentheses empty, which
// PostgreSQL accepts.
std::string BuildPGEnumDDL(std::string_view kind, std::string_view schema, std::string_view name,
                           const std::vector<std::string>& labels) {
  const Dialect d{std::string(kind)};
  std::string text = fmt::format("CREATE TYPE {} AS ENUM (\n", d.Qualify(schema, name));
  for (size_t i = 0; i < labels.size(); ++i) text += (i ? ",\n  " : "  ") + d.Literal(labels[i]);
  return text + "\n);";
}

// The five int64_t arguments can be swapped without a compile error, and the text prints them in
// another order than the parameters: increment, min, max, start, cache. data_type is inserted as
// given, without quoting.
std::string BuildPGSequenceDDL(std::string_view kind, std::string_view schema, std::string_view name,
                               std::string_view data_type, int64_t start, int64_t min, int64_t max, int64_t increment,
                               int64_t cache, bool cycle) {
  const Dialect d{std::string(kind)};
  return fmt::format(
      "CREATE SEQUENCE {}\n  AS {}\n  INCREMENT BY {}\n  MINVALUE {}\n  MAXVALUE {}\n  START WITH {}\n  CACHE {}\n  "
      "{};",
      d.Qualify(schema, name), data_type, increment, min, max, start, cache, cycle ? "CYCLE" : "NO CYCLE");
}

// MySQL answers with the name, the sql_mode and then the definition, so the third column is the
// one wanted. That column is NULL when the account may not see the body, which ends up as "" and
// sends the caller to its fallback.
std::string ShowCreateMySQLRoutine(const Context& ctx, Queryer& db, std::string_view statement) {
  std::string out;
  auto rc = db.Each(ctx, statement, {}, 1, [&](const std::vector<Column>& columns, const Row& row) -> Result<void> {
    if (columns.size() >= 3 && row.size() >= 3) out = row[2].value_or("");
    return {};
  });
  // A failure discards text already stored by the callback, so a read that broke off never passes
  // for a definition.
  return rc ? out : "";
}

}  // namespace brume::db
