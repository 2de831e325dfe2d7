/*
 * Works out how a table's rows can be read and written back without loss, and which statements its
 * definition needs around it. PlanRows picks a planner by engine; each one reads the catalogue,
 * builds a SELECT of the columns that can be inserted, and notes for every column the form its
 * cells arrive in. DumpLiteral later turns a cell of that form into a literal, so the SELECT
 * expression and the form have to be changed together. ResultForms does the same job for query
 * results, whose binary cells hold bytes or their display instead of planned expressions.
 */
#include "tools/dump_plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/encoding.h"
#include "db/dialect.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// Gives the rows of the last result only. An error stored inside that result fails the call just
// like a failed Execute, so callers have one thing to check.
Result<std::vector<Row>> Rows(const Context& ctx, Client& client, const std::string& sql) {
  auto results = BRUME_TRY(client.Execute(ctx, sql, 0));
  if (results.empty()) return Fail("no result");
  if (!results.back().error.empty()) return Fail(results.back().error);
  return std::move(results.back().rows);
}

// Rows of a query for the table's other objects (types, functions, triggers): a failure
// leaves a comment in the file instead of costing the table its exact rows.
std::vector<Row> ObjectRows(const Context& ctx, Client& client, const std::string& sql, const std::string& what,
                            RowPlan& plan) {
  auto rows = Rows(ctx, client, sql);
  if (rows) return std::move(*rows);
  std::string why = rows.error().Message();
  // The message goes behind "--", which ends with the line: after a line break, the rest of it
  // would be run as SQL.
  std::replace(why.begin(), why.end(), '\n', ' ');
  plan.triggers.push_back("-- " + what + " could not be read: " + why);
  return {};
}

bool IsTrue(const std::string& v) { return v == "t" || v == "true" || v == "TRUE"; }

// NULL and a missing cell both read as empty text, so callers cannot tell them apart.
std::string Text(const Row& row, size_t i) { return i < row.size() ? row[i].value_or("") : ""; }

// select, columns and forms grow together, and position i means the same column in all three. The
// test for the first column relies on columns being extended only after it.
void AddColumn(RowPlan& plan, const Dialect& d, const std::string& name, const std::string& expr, ValueForm form) {
  plan.select += plan.columns.empty() ? "SELECT " : ", ";
  plan.select += expr;
  plan.columns.push_back(name);
  plan.forms.push_back(form);
}

Result<RowPlan> PlanPostgres(const Context& ctx, Client& client, const TableInfo& t) {
  Dialect d("postgres");
  const std::string q = d.Qualify(t.schema, t.name);
  // The quoted name as a string, for the regclass casts: the quotes inside it keep upper case and
  // special characters from being folded or misread.
  const std::string rel = d.Literal(q);
  RowPlan plan;
  auto cols = BRUME_TRY(Rows(ctx, client,
                             "SELECT a.attname, a.attgenerated::text, a.attidentity::text, "
                             "a.atttypid = 'bytea'::regtype FROM pg_attribute a WHERE a.attrelid = " +
                                 rel + "::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"));
  for (const auto& row : cols) {
    std::string name = Text(row, 0);
    if (!Text(row, 1).empty()) continue;  // generated: the server computes it again
    // An identity column made with GENERATED ALWAYS refuses explicit values unless the INSERT
    // carries this clause; one made BY DEFAULT accepts them as they are.
    if (Text(row, 2) == "a") plan.overriding = " OVERRIDING SYSTEM VALUE";
    AddColumn(plan, d, name, d.QuoteIdent(name), IsTrue(Text(row, 3)) ? ValueForm::kBytea : ValueForm::kText);
  }
  if (plan.columns.empty()) return Fail("no columns");
  plan.select += " FROM " + q;

  // Enum types of the columns (and of their arrays) must exist before the table; a type
  // already there is kept.
  auto enums = ObjectRows(
      ctx, client,
      "SELECT format('DO $brume$ BEGIN CREATE TYPE %I.%I AS ENUM (%s); EXCEPTION WHEN duplicate_object THEN NULL; "
      "END $brume$;', n.nspname, t.typname, (SELECT string_agg(quote_literal(e.enumlabel), ', ' ORDER BY "
      "e.enumsortorder) FROM pg_enum e WHERE e.enumtypid = t.oid)) FROM pg_type t JOIN pg_namespace n ON n.oid = "
      "t.typnamespace WHERE t.typtype = 'e' AND t.oid IN (SELECT CASE WHEN ty.typcategory = 'A' THEN ty.typelem "
      "ELSE ty.oid END FROM pg_attribute a JOIN pg_type ty ON ty.oid = a.atttypid WHERE a.attrelid = " +
          rel + "::regclass AND a.attnum > 0 AND NOT a.attisdropped) ORDER BY n.nspname, t.typname",
      "enum types", plan);
  for (const auto& row : enums) plan.shared.push_back(Text(row, 0));
  auto functions =
      ObjectRows(ctx, client,
                 "SELECT DISTINCT pg_get_functiondef(t.tgfoid) FROM pg_trigger t WHERE t.tgrelid = " + rel +
                     "::regclass AND NOT t.tgisinternal",
                 "trigger functions", plan);
  // pg_get_functiondef returns the definition without a closing semicolon. Being shared, a
  // function used by triggers of several tables is written once.
  for (const auto& row : functions) plan.shared.push_back(std::string(scan::Trim(Text(row, 0))) + ";");
  auto triggers = ObjectRows(ctx, client,
                             "SELECT pg_get_triggerdef(t.oid) FROM pg_trigger t WHERE t.tgrelid = " + rel +
                                 "::regclass AND NOT t.tgisinternal ORDER BY t.tgname",
                             "triggers", plan);
  for (const auto& row : triggers) plan.triggers.push_back(Text(row, 0) + ";");

  // Sequences the table owns: serial ones must exist before the table's DEFAULT names
  // them; identity ones come with the table. Both get their position back after the rows.
  auto seqs = BRUME_TRY(Rows(
      ctx, client,
      "SELECT s.oid::regclass::text, a.attname, d.deptype::text, "
      "format('CREATE SEQUENCE IF NOT EXISTS %s AS %s INCREMENT BY %s MINVALUE %s MAXVALUE %s START WITH %s CACHE "
      "%s%s',"
      " s.oid::regclass, format_type(q.seqtypid, NULL), q.seqincrement, q.seqmin, q.seqmax, q.seqstart, q.seqcache,"
      " CASE WHEN q.seqcycle THEN ' CYCLE' ELSE '' END) "
      "FROM pg_depend d JOIN pg_class s ON s.oid = d.objid AND s.relkind = 'S' "
      "JOIN pg_sequence q ON q.seqrelid = s.oid "
      "JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid "
      "WHERE d.classid = 'pg_class'::regclass AND d.refobjid = " +
          rel + "::regclass AND d.deptype IN ('a', 'i') ORDER BY 1"));
  for (const auto& row : seqs) {
    const std::string seq = Text(row, 0);
    const std::string column = Text(row, 1);
    // Dependency "a" is a serial column's sequence, which needs its own CREATE; "i" is an identity
    // column's, which the table's definition makes. OWNED BY has to wait for the table, and
    // pg_get_serial_sequence below relies on it to find the sequence.
    if (Text(row, 2) == "a") {
      plan.before_ddl.push_back(Text(row, 3) + ";");
      plan.after_ddl.push_back(fmt::format("ALTER SEQUENCE {} OWNED BY {}.{};", seq, q, d.QuoteIdent(column)));
    }
    // Unlike the reads through ObjectRows, a failure here gives up the whole plan, and PlanRows
    // then returns an empty one.
    auto pos = BRUME_TRY(Rows(ctx, client, "SELECT last_value, is_called FROM " + seq));
    if (pos.empty()) continue;
    // The table is passed as a quoted identifier but the column as its bare name, as
    // pg_get_serial_sequence expects. With an increment of 1, a position of 7 with is_called true
    // makes the next value 8, while 1 with false makes it 1.
    plan.after_rows.push_back(
        fmt::format("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence({}, {}), {}, {});", rel,
                    d.Literal(column), Text(pos[0], 0), IsTrue(Text(pos[0], 1)) ? "true" : "false"));
  }
  return plan;
}

// Compares whole lower-case names without a length: "varbinary" matches, "varbinary(16)" does not.
// Spatial types are listed because their values are binary too.
bool IsMySQLBinary(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "binary", "varbinary",  "tinyblob", "blob",       "mediumblob",      "longblob",     "geometry",
      "point",  "linestring", "polygon",  "multipoint", "multilinestring", "multipolygon", "geometrycollection"};
  for (auto k : kTypes) {
    if (type == k) return true;
  }
  return false;
}

Result<RowPlan> PlanMySQL(const Context& ctx, Client& client, const TableInfo& t) {
  Dialect d(client.Kind());
  RowPlan plan;
  // An empty schema becomes NULL through NULLIF, and COALESCE then falls back to the connection's
  // current database.
  auto cols = BRUME_TRY(Rows(ctx, client,
                             "SELECT COLUMN_NAME, LOWER(DATA_TYPE), UPPER(EXTRA) FROM information_schema.COLUMNS "
                             "WHERE TABLE_SCHEMA = COALESCE(NULLIF(" +
                                 d.Literal(t.schema) + ", ''), DATABASE()) AND TABLE_NAME = " + d.Literal(t.name) +
                                 " ORDER BY ORDINAL_POSITION"));
  for (const auto& row : cols) {
    std::string name = Text(row, 0);
    std::string type = Text(row, 1);
    std::string extra = Text(row, 2);
    // Searching for "GENERATED" instead would also hit DEFAULT_GENERATED, which MySQL reports for
    // ordinary columns with an expression as default, and their values would be lost.
    if (extra.find("VIRTUAL") != std::string::npos || extra.find("STORED") != std::string::npos ||
        extra.find("PERSISTENT") != std::string::npos) {
      continue;  // generated
    }
    std::string id = d.QuoteIdent(name);
    // BIN() gives a bit value as digits, which DumpLiteral wraps as b'101' for 5. HEX() does the
    // same for binary columns, so no raw bytes have to pass through text.
    if (type == "bit") {
      AddColumn(plan, d, name, "BIN(" + id + ")", ValueForm::kBits);
    } else if (IsMySQLBinary(type)) {
      AddColumn(plan, d, name, "HEX(" + id + ")", ValueForm::kHex);
    } else {
      AddColumn(plan, d, name, id, ValueForm::kText);
    }
  }
  if (plan.columns.empty()) return Fail("no columns");
  plan.select += " FROM " + d.Qualify(t.schema, t.name);

  // Triggers as they were written, less their definer (the restoring account owns them),
  // each under the sql_mode it was made with; bodies hold semicolons, hence the delimiter.
  auto triggers =
      ObjectRows(ctx, client,
                 "SELECT TRIGGER_NAME, SQL_MODE FROM information_schema.TRIGGERS WHERE "
                 "EVENT_OBJECT_SCHEMA = COALESCE(NULLIF(" +
                     d.Literal(t.schema) + ", ''), DATABASE()) AND EVENT_OBJECT_TABLE = " + d.Literal(t.name) +
                     " ORDER BY ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER",
                 "triggers", plan);
  for (const auto& row : triggers) {
    auto shown = ObjectRows(ctx, client, "SHOW CREATE TRIGGER " + d.Qualify(t.schema, Text(row, 0)),
                            "trigger " + Text(row, 0), plan);
    if (shown.empty()) continue;
    std::string create = Text(shown[0], 2);
    // Keeps the text from " TRIGGER " on, so "CREATE DEFINER=`a`@`%` TRIGGER x" becomes "CREATE
    // TRIGGER x".
    if (create.starts_with("CREATE DEFINER=")) {
      size_t at = create.find(" TRIGGER ");
      if (at != std::string::npos) create = "CREATE" + create.substr(at);
    }
    // DELIMITER is a command of the mysql client, not of the server. The last line returns to the
    // mode set at the head of the dump, which the rows of later tables need for explicit zero ids.
    plan.triggers.push_back(
        fmt::format("SET SESSION sql_mode = {};\nDELIMITER ;;\n{};;\nDELIMITER ;\n"
                    "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO';",
                    d.Literal(Text(row, 1)), create));
  }
  return plan;
}

Result<RowPlan> PlanSQLite(const Context& ctx, Client& client, const TableInfo& t) {
  Dialect d("sqlite");
  RowPlan plan;
  std::string schema = t.schema.empty() ? "main" : t.schema;
  auto cols = BRUME_TRY(
      Rows(ctx, client,
           "SELECT name, hidden FROM pragma_table_xinfo(" + d.Literal(t.name) + ", " + d.Literal(schema) + ")"));
  for (const auto& row : cols) {
    if (Text(row, 1) != "0") continue;  // generated or hidden
    std::string name = Text(row, 0);
    // quote() gives each value's own literal: blobs as X'..', reals exactly, text as text.
    AddColumn(plan, d, name, "quote(" + d.QuoteIdent(name) + ")", ValueForm::kRaw);
  }
  if (plan.columns.empty()) return Fail("no columns");
  plan.select += " FROM " + d.Qualify(t.schema, t.name);
  auto triggers = ObjectRows(ctx, client,
                             "SELECT sql FROM " + d.Qualify(schema, "sqlite_master") +
                                 " WHERE type = 'trigger' AND sql IS NOT NULL AND tbl_name = " + d.Literal(t.name) +
                                 " ORDER BY name",
                             "triggers", plan);
  // SchemaSQL looks for these exact texts, semicolon included, in the table's definition and cuts
  // them out there, so a change in how they are trimmed or closed has to fit that search.
  for (const auto& row : triggers) {
    std::string sql(scan::Trim(Text(row, 0)));
    plan.triggers.push_back(sql.ends_with(";") ? sql : sql + ";");
  }
  return plan;
}

// DuckDB: blobs read as hex, generated columns left out; the sequences that the table's
// defaults draw from come first, started where they had got to (DuckDB has no setval).
Result<RowPlan> PlanDuckDB(const Context& ctx, Client& client, const TableInfo& t) {
  Dialect d("duckdb");
  RowPlan plan;
  const std::string schema = t.schema.empty() ? "main" : t.schema;
  const std::string q = d.Qualify(t.schema, t.name);
  auto cols =
      BRUME_TRY(Rows(ctx, client,
                     "SELECT column_name, data_type, column_default IS NOT NULL FROM duckdb_columns() WHERE "
                     "database_name = current_database() AND schema_name = " +
                         d.Literal(schema) + " AND table_name = " + d.Literal(t.name) + " ORDER BY column_index"));
  for (const auto& row : cols) {
    const std::string name = Text(row, 0);
    const std::string id = d.QuoteIdent(name);
    // DuckDB's catalogue shows a generated column's expression as its default and nothing
    // else; only the binder tells them apart, by refusing to insert into a generated one.
    if (IsTrue(Text(row, 2))) {
      // EXPLAIN binds the INSERT without running it, so nothing is written. Only the "generated
      // column" error drops the column; after another error in the result it stays in the plan.
      auto probe = client.Execute(ctx, fmt::format("EXPLAIN INSERT INTO {} ({}) SELECT NULL WHERE false", q, id), 0);
      if (!probe) return Fail(probe.error().Message());
      if (!probe->empty() && probe->back().error.find("generated column") != std::string::npos) continue;
    }
    if (Text(row, 1) == "BLOB") {
      AddColumn(plan, d, name, "hex(" + id + ")", ValueForm::kHex);
    } else {
      AddColumn(plan, d, name, id, ValueForm::kText);
    }
  }
  if (plan.columns.empty()) return Fail("no columns");
  plan.select += " FROM " + q;
  auto ddl = ObjectRows(ctx, client,
                        "SELECT sql FROM duckdb_tables() WHERE database_name = current_database() AND schema_name = " +
                            d.Literal(schema) + " AND table_name = " + d.Literal(t.name),
                        "sequences", plan);
  const std::string table_sql = ddl.empty() ? "" : Text(ddl[0], 0);
  // The next value becomes the new start: a last value of 7 with an increment of 1 gives 8. An
  // unused sequence has a NULL last_value, so COALESCE takes its start_value.
  auto seqs = ObjectRows(ctx, client,
                         "SELECT schema_name, sequence_name, increment_by, min_value, max_value, "
                         "COALESCE(last_value + increment_by, start_value), cycle FROM duckdb_sequences() "
                         "WHERE database_name = current_database() ORDER BY 1, 2",
                         "sequences", plan);
  for (const auto& row : seqs) {
    const std::string name = Text(row, 1);
    // A sequence belongs to the table when its text calls nextval on it, with or without the
    // schema. If that text could not be read it is empty, and no sequence matches.
    if (table_sql.find("nextval('" + name + "')") == std::string::npos &&
        table_sql.find("nextval('" + Text(row, 0) + "." + name + "')") == std::string::npos) {
      continue;
    }
    // Shared, because several tables can draw from one sequence and it has to exist before the
    // first of them.
    plan.shared.push_back(
        fmt::format("CREATE SEQUENCE IF NOT EXISTS {} INCREMENT BY {} MINVALUE {} MAXVALUE {} START WITH {}{};",
                    d.Qualify(Text(row, 0) == "main" ? "" : Text(row, 0), name), Text(row, 2), Text(row, 3),
                    Text(row, 4), Text(row, 5), IsTrue(Text(row, 6)) ? " CYCLE" : ""));
  }
  return plan;
}

}  // namespace

RowPlan PlanRows(const Context& ctx, Client& client, const TableInfo& table) {
  // An empty plan tells DumpRows to use the client's plain Stream and treat each cell as text. The
  // same happens for an engine without a planner and after a planner fails, so a half-built plan
  // never gets out.
  if (dynamic_cast<QueryStreamer*>(&client) == nullptr) return {};
  const std::string kind = client.Kind();
  Result<RowPlan> plan = Fail("engine");
  if (kind == "postgres") {
    plan = PlanPostgres(ctx, client, table);
  } else if (IsMySQLFamily(kind)) {
    plan = PlanMySQL(ctx, client, table);
  } else if (kind == "sqlite") {
    plan = PlanSQLite(ctx, client, table);
  } else if (kind == "duckdb") {
    plan = PlanDuckDB(ctx, client, table);
  }
  return plan ? std::move(*plan) : RowPlan{};
}

// Returns one form per type, in the same order. PostgreSQL's bytea keeps its table form, while
// MySQL and blob cells get the kCell forms because no HEX() or BIN() was put around them.
std::vector<ValueForm> ResultForms(std::string_view kind, const std::vector<std::string>& types) {
  std::vector<ValueForm> out;
  for (const auto& type : types) {
    const std::string t = scan::ToLower(scan::Trim(type));
    ValueForm form = ValueForm::kText;
    if (kind == "postgres") {
      if (t == "bytea") form = ValueForm::kBytea;
    } else if (IsMySQLFamily(kind)) {
      if (t == "bit") form = ValueForm::kCellBits;
      if (IsMySQLBinary(t)) form = ValueForm::kCellBytes;
    } else if (t.find("blob") != std::string::npos) {
      form = ValueForm::kCellBytes;
    }
    out.push_back(form);
  }
  return out;
}

namespace {

// The bytes of a binary grid cell: hex digits after "0x" are the bytes' display.
std::string CellBytes(const std::string& cell) {
  // "0x4869" gives the two bytes "Hi". A cell with an odd length, or one that does not decode, is
  // taken as the bytes themselves.
  if (cell.starts_with("0x") && cell.size() % 2 == 0) {
    if (auto bytes = HexDecode(std::string_view(cell).substr(2))) return *bytes;
  }
  return cell;
}

std::string HexBlob(const Dialect& d, std::string_view bytes) {
  // DuckDB wants an escape for each byte: "Hi" becomes '\x48\x69'::BLOB, where the last branch
  // gives X'4869'.
  if (d.kind == "duckdb") {
    std::string out = "'";
    for (unsigned char c : bytes) out += fmt::format("\\x{:02X}", c);
    return out + "'::BLOB";
  }
  if (d.kind == "postgres") return "'\\x" + HexEncode(bytes) + "'::bytea";
  return "X'" + scan::ToUpper(HexEncode(bytes)) + "'";
}

// Writes each byte from its highest bit down and cuts the leading zeros: byte 5 is 00000101 and
// gives "101"; bytes 1 and 2 give "100000010", which is 258. Without a set bit, or without bytes,
// the result is "0".
std::string BitDigits(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    for (int b = 7; b >= 0; b--) out += (c >> b) & 1 ? '1' : '0';
  }
  const size_t first = out.find('1');
  return first == std::string::npos ? "0" : out.substr(first);
}

}  // namespace

// A missing cell is NULL in every form. The planned forms expect what the matching SELECT
// expression returned, such as hex digits for kHex.
std::string DumpLiteral(const Dialect& d, ValueForm form, const Cell& cell) {
  if (!cell) return "NULL";
  switch (form) {
    case ValueForm::kText: return d.Literal(cell);
    case ValueForm::kBytea: return d.Literal(cell) + "::bytea";
    case ValueForm::kHex:
      // DuckDB's hex() output is decoded first, because its blob literal is built from the bytes;
      // MySQL takes the digits as they are.
      if (d.kind == "duckdb") return HexBlob(d, HexDecode(*cell).value_or(""));
      return "X'" + *cell + "'";
    case ValueForm::kBits: return "b'" + *cell + "'";
    // quote() has already made a complete SQL literal; quoting it again would turn numbers, blobs
    // and NULL into text.
    case ValueForm::kRaw: return *cell;
    case ValueForm::kCellBytes: return HexBlob(d, CellBytes(*cell));
    case ValueForm::kCellBits: return "b'" + BitDigits(CellBytes(*cell)) + "'";
  }
  return d.Literal(cell);
}

}  // namespace brume::db
