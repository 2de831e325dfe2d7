/*
 * Writes the chosen tables and views of a database as one SQL script. DumpSQL lists them, reads
 * the table structures, puts referenced tables first and views last, then writes each one's
 * definition, rows and triggers. PlanRows supplies the exact SELECT and the extra statements that
 * SchemaSQL and DumpRows turn into text; PostgreSQL foreign keys gathered on the way follow the
 * last table. The text passes through one CountingWriter, which has to be flushed at the end, and
 * progress through one Throttle.
 */
#include "tools/dump.h"

#include <chrono>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "db/dialect.h"
#include "sqltext/sqltext_scan.h"
#include "tools/dump_plan.h"

namespace brume::db {

void to_json(Json& j, const DumpOptions& v) {
  j = Json::object();
  BRUME_JSON_PUT(j, v, filePath, tables, includeSchema, includeData, dropTables, gzip, anonymize, anonymizeRules,
                 batchSize);
}

void from_json(const Json& j, DumpOptions& v) {
  GetIfSet(j, "filePath", v.filePath);
  GetIfSet(j, "tables", v.tables);
  GetIfSet(j, "includeSchema", v.includeSchema);
  GetIfSet(j, "includeData", v.includeData);
  GetIfSet(j, "dropTables", v.dropTables);
  GetIfSet(j, "gzip", v.gzip);
  GetIfSet(j, "anonymize", v.anonymize);
  GetIfSet(j, "anonymizeRules", v.anonymizeRules);
  GetIfSet(j, "batchSize", v.batchSize);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBufferBytes = 65536;
constexpr auto kProgressEvery = std::chrono::milliseconds(120);
constexpr const char* kRule = "-- --------------------------------------------------------\n";

// The dump's output path: a 64 KiB buffer in front of the sink and a count of every byte.
class CountingWriter {
 public:
  explicit CountingWriter(DumpSink& sink) : sink_(sink) { buf_.reserve(kBufferBytes); }
  // Counts bytes as they are accepted, so Count() is ahead of the sink by what is still buffered.
  // With 60000 bytes held, 6000 more would make 66000, so the buffer is flushed first and the new
  // string starts the next one.
  Result<void> WriteString(std::string_view s) {
    count_ += static_cast<int64_t>(s.size());
    if (buf_.size() + s.size() > kBufferBytes) {
      BRUME_CHECK(Flush());
      // A string as large as the buffer skips it. The flush above has to come first, or this text
      // would overtake what was written before it.
      if (s.size() >= kBufferBytes) return sink_.Write(s);
    }
    buf_.append(s);
    return {};
  }
  // Empties the buffer even when the sink fails, so the same text is not sent twice. There is no
  // flush on destruction: whoever writes last has to call this.
  Result<void> Flush() {
    if (buf_.empty()) return {};
    auto r = sink_.Write(buf_);
    buf_.clear();
    return r;
  }
  int64_t Count() const { return count_; }

 private:
  DumpSink& sink_;
  std::string buf_;
  int64_t count_ = 0;
};

// Drops unforced reports that come less than 120 ms after the last one sent. Forced reports ignore
// the interval but restart it, so a batch finished 50 ms after a table's opening report stays
// silent.
class Throttle {
 public:
  explicit Throttle(const DumpProgressFn& fn) : fn_(fn) {}
  void Report(bool forced, std::string table, int index, int total, int64_t rows, int64_t bytes) {
    if (!fn_) return;
    auto now = Clock::now();
    if (!forced && reported_ && now - last_ < kProgressEvery) return;
    reported_ = true;
    last_ = now;
    fn_(DumpProgress{std::move(table), index, total, rows, bytes});
  }

 private:
  const DumpProgressFn& fn_;
  bool reported_ = false;
  Clock::time_point last_;
};

std::string NowUTC() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool IsView(const TableInfo& t) { return scan::ToLower(t.type).find("view") != std::string::npos; }

std::string TrimDDL(std::string_view ddl) {
  std::string out(scan::Trim(ddl));
  if (!out.empty() && out.back() != ';') out += ';';
  return out;
}

// PostgreSQL checks a foreign key's target when the key is made and every row as it comes,
// so keys are taken out of CREATE TABLE and added after all rows: tables that reference each
// other then load in any order.
std::string SplitForeignKeys(const std::string& ddl, const std::string& name, std::vector<std::string>& keys) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // Going on while pos equals the size keeps the empty piece after a final newline, so text
  // without foreign keys is joined again unchanged: "a\n" splits into "a" and "".
  while (pos <= ddl.size()) {
    size_t end = ddl.find('\n', pos);
    if (end == std::string::npos) end = ddl.size();
    lines.push_back(ddl.substr(pos, end - pos));
    pos = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string line = lines[i];
    std::string body(scan::Trim(line));
    if (body.ends_with(",")) body.pop_back();
    if (body.starts_with("CONSTRAINT ") && body.find(" FOREIGN KEY ") != std::string::npos) {
      // With "  id int," before it, a last entry "CONSTRAINT fk FOREIGN KEY (a) REFERENCES b(id)"
      // of table t becomes "ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES b(id);" and
      // the line that stays ends as "  id int".
      keys.push_back(fmt::format("ALTER TABLE {} ADD {};", name, body));
      // The line before loses its comma when this was the last entry.
      if (!line.ends_with(",") && out.ends_with(",\n")) out.erase(out.size() - 2, 1);
      continue;
    }
    out += line;
    if (i + 1 < lines.size()) out += "\n";
  }
  return out;
}

// The file's opening comments and the session settings it loads under.
std::string DumpHead(const Dialect& d, const std::string& database, const DumpOptions& options, bool anonymised,
                     int masked_columns, const std::vector<TableInfo>& ordered) {
  const std::string& kind = d.kind;
  std::string head =
      "-- Brume SQL Dump\n-- Engine: " + kind + "\n-- Database: " + database + "\n-- Generated: " + NowUTC() + "\n";
  if (anonymised) {
    head += fmt::format("-- Anonymised: yes ({} PII columns masked, PK/FK referential integrity preserved)\n",
                        masked_columns);
  }
  head += "\n";
  // The file's backslash escapes and explicit zero ids mean what they say whatever the
  // server's sql_mode (NO_BACKSLASH_ESCAPES, ANSI_QUOTES); the mode is put back at the end.
  if (IsMySQLFamily(kind)) {
    // With the checks off, rows may load before the rows they reference. The same SET saves the
    // old mode and changes it; DumpSQL's closing lines turn the checks on and restore the mode
    // from @OLD_SQL_MODE.
    head +=
        "SET NAMES utf8mb4;\nSET FOREIGN_KEY_CHECKS = 0;\n"
        "SET @OLD_SQL_MODE = @@SESSION.sql_mode, SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO';\n\n";
  }
  if (kind == "sqlite") head += "PRAGMA foreign_keys = OFF;\n\n";
  // Function bodies name tables that come later in the file.
  if (kind == "postgres" && options.includeSchema) head += "SET check_function_bodies = false;\n\n";
  // Qualified names need their schemas to exist in an empty database.
  if (options.includeSchema && (kind == "postgres" || kind == "duckdb")) {
    // The default schema exists in a new database and needs no line. The set gives each other
    // schema one line, however many tables share it.
    const std::string_view fallback = kind == "postgres" ? "public" : "main";
    std::set<std::string> schemas;
    for (const auto& t : ordered) {
      if (!t.schema.empty() && t.schema != fallback) schemas.insert(t.schema);
    }
    for (const auto& schema : schemas) head += "CREATE SCHEMA IF NOT EXISTS " + d.QuoteIdent(schema) + ";\n";
    if (!schemas.empty()) head += "\n";
  }
  return head;
}

// A table's or view's definition (after its DROP when asked), its indexes and the types and
// functions it needs that no earlier table wrote (recorded in shared). PostgreSQL's foreign
// keys go to foreign_keys, written after all rows.
std::string SchemaSQL(const Context& ctx, Client& client, const Dialect& d, const DumpOptions& options,
                      const TableInfo& t, const std::string& name, const RowPlan& plan,
                      const std::map<std::string, TableStructure>& structures, std::set<std::string>& shared,
                      std::vector<std::string>& foreign_keys) {
  const std::string& kind = d.kind;
  const bool view = IsView(t);
  TableStructure fetched;
  const TableStructure* s = nullptr;
  // Views are not in structures, and a table is missing there when its first read failed or came
  // back empty, so both are read now. s points into the map or at fetched, which therefore has to
  // outlive it.
  if (auto it = structures.find(TableKey(t.schema, t.name)); it != structures.end() && !view) {
    s = &it->second;
  } else if (auto got = client.TableStructure(ctx, t.schema, t.name)) {
    fetched = std::move(*got);
    s = &fetched;
  }
  std::string out;
  if (options.dropTables) {
    if (view) {
      out += "DROP VIEW IF EXISTS " + name + ";\n";
    } else {
      // CASCADE also removes what depends on the table, such as other tables' foreign keys to it,
      // which would make a plain DROP fail in PostgreSQL.
      out += "DROP TABLE IF EXISTS " + name + (kind == "postgres" ? " CASCADE;\n" : ";\n");
    }
  }
  if (s == nullptr || scan::Trim(s->ddl).empty()) return out;
  // The insert succeeds only the first time a statement is seen, so an enum used by two tables is
  // written with the first. These statements precede the table because its columns and defaults
  // may name them.
  for (const auto& stmt : plan.shared) {
    if (shared.insert(stmt).second) out += stmt + "\n";
  }
  for (const auto& stmt : plan.before_ddl) out += stmt + "\n";
  // Other engines keep their foreign keys in the table's text. The semicolon that TrimDDL adds
  // matters to the loop below: planned SQLite triggers end in one, so a trigger that closes the
  // text without it would not be found.
  std::string ddl = TrimDDL(kind == "postgres" && !view ? SplitForeignKeys(s->ddl, name, foreign_keys) : s->ddl);
  // Triggers come after the rows (SQLite lists them with the table).
  for (const auto& trigger : plan.triggers) {
    if (size_t at = ddl.find(trigger); at != std::string::npos) ddl.erase(at, trigger.size());
  }
  ddl = TrimDDL(ddl);
  out += ddl + "\n";
  if (!view) {
    // The primary key's index comes with the table. An index that the table's text already names,
    // such as the one behind a UNIQUE constraint, cannot be created a second time.
    for (const auto& index : s->indexes) {
      if (index.primary) continue;
      std::string def(scan::Trim(index.definition));
      if (!scan::ToLower(def).starts_with("create ") || ddl.find(index.name) != std::string::npos) continue;
      out += def + (def.ends_with(";") ? "\n" : ";\n");
    }
    for (const auto& stmt : plan.after_ddl) out += stmt + "\n";
  }
  out += "\n";
  return out;
}

// Where a table's rows go, and the progress they count towards.
struct RowsOut {
  CountingWriter& w;
  Throttle& report;
  int index;  // of the table, from 1
  int total;
  int64_t& rows;
};

// A table's rows as INSERT statements of up to batch_size rows each, masked where the
// anonymizer has a rule for the column.
Result<void> DumpRows(const Context& ctx, Client& client, const Dialect& d, int batch_size, const TableInfo& t,
                      const std::string& name, const RowPlan& plan, const Anonymizer* anonymizer, DistinctMasks& masks,
                      RowsOut out) {
  int in_batch = 0;
  std::string prefix;
  std::string line;
  std::vector<const AnonymizeRule*> rules;  // per written column; null: kept as it is
  auto on_row = [&](const std::vector<Column>& columns, const Row& row) -> Result<void> {
    BRUME_CHECK(ctx.Err());
    // Built on the first row, so an empty table gets no INSERT. With a plan the names come from
    // it, because its SELECT may return expressions such as HEX(col), whose result names are not
    // the table's columns.
    if (prefix.empty()) {
      std::string list;
      const size_t n = plan.select.empty() ? columns.size() : plan.columns.size();
      for (size_t c = 0; c < n; c++) {
        if (c > 0) list += ", ";
        const std::string& column = plan.select.empty() ? columns[c].name : plan.columns[c];
        list += d.QuoteIdent(column);
        rules.push_back(anonymizer != nullptr ? anonymizer->RuleFor(t.schema, t.name, column) : nullptr);
      }
      prefix = "INSERT INTO " + name + " (" + list + ")" + plan.overriding + " VALUES\n";
    }
    line.clear();
    // With a batch size of 2, three rows give the prefix and row 1, then a comma, row 2 and a
    // semicolon, then a new prefix and row 3, which the tail after streaming closes.
    line += in_batch == 0 ? prefix : std::string(",\n");
    line += "  (";
    for (size_t c = 0; c < row.size(); c++) {
      if (c > 0) line += ", ";
      const ValueForm form = plan.select.empty() ? ValueForm::kText : plan.forms[c];
      if (c < rules.size() && rules[c] != nullptr) {
        line += BRUME_TRY(MaskedLiteral(d, form, row[c], *rules[c], masks));
      } else {
        line += DumpLiteral(d, form, row[c]);
      }
    }
    line += ")";
    out.rows++;
    if (++in_batch == batch_size) {
      line += ";\n";
      in_batch = 0;
      BRUME_CHECK(out.w.WriteString(line));
      out.report.Report(false, t.name, out.index, out.total, out.rows, out.w.Count());
      return {};
    }
    return out.w.WriteString(line);
  };
  // The reference cast would throw for a client that cannot stream queries. PlanRows gives such a
  // client an empty plan, so a non-empty select means that the cast succeeds.
  Result<void> streamed = plan.select.empty()
                              ? client.Stream(ctx, TableDataRequest{.schema = t.schema, .table = t.name}, on_row)
                              : dynamic_cast<QueryStreamer&>(client).StreamQuery(ctx, plan.select, on_row);
  if (!streamed) {
    if (ctx.Done()) return Fail(ctx.Err().error());
    return Fail(fmt::format("dump {}: {}", name, streamed.error().Message()));
  }
  // in_batch is 0 when the table is empty or its last batch was full; no statement is open then.
  // Sequence positions follow the rows they belong to.
  std::string tail = in_batch > 0 ? ";\n" : "";
  for (const auto& stmt : plan.after_rows) tail += stmt + "\n";
  return out.w.WriteString(tail + "\n");
}

}  // namespace

Result<DumpResult> DumpSQL(const Context& ctx, Client& client, DumpSink& sink, const DumpProgressFn& progress,
                           DumpOptions options) {
  auto start = Clock::now();
  if (!options.includeSchema && !options.includeData) options.includeSchema = options.includeData = true;
  // Sizes out of range are corrected, not refused: 0 becomes 200 and 5000 becomes 1000.
  if (options.batchSize < 1) options.batchSize = 200;
  if (options.batchSize > 1000) options.batchSize = 1000;
  const std::string kind = client.Kind();
  const bool mysql = IsMySQLFamily(kind);
  const Dialect d(kind);

  auto listed = client.ListTables(ctx);
  if (!listed) return Fail("list tables: " + listed.error().Message());
  std::vector<TableInfo> tables;
  std::vector<TableInfo> views;
  for (auto& t : FilterDumpTables(*listed, options.tables)) (IsView(t) ? views : tables).push_back(std::move(t));

  std::map<std::string, TableStructure> structures;
  for (const auto& t : tables) {
    BRUME_CHECK(ctx.Err());
    // A failed read is not fatal here: the table gets no entry, and SchemaSQL asks for its
    // structure again.
    auto s = client.TableStructure(ctx, t.schema, t.name);
    if (s && (!s->columns.empty() || !s->ddl.empty())) structures[TableKey(t.schema, t.name)] = std::move(*s);
  }
  const std::optional<Anonymizer> anonymizer = BRUME_TRY(DumpAnonymizer(ctx, client, options, tables, structures));
  const Anonymizer none;
  DistinctMasks masks(anonymizer ? *anonymizer : none);
  // DuckDB depends on this order: its foreign keys stay in CREATE TABLE and the head switches no
  // checks off for it. Views are appended after all the tables they may read from.
  std::vector<TableInfo> ordered = TopoSortTables(tables, structures);
  ordered.insert(ordered.end(), views.begin(), views.end());
  const int total = static_cast<int>(ordered.size());

  CountingWriter w(sink);
  Throttle report(progress);
  DumpResult result;
  result.path = options.filePath;
  result.tables = total;
  result.maskedColumns = anonymizer ? anonymizer->MaskedColumnCount() : 0;

  BRUME_CHECK(
      w.WriteString(DumpHead(d, client.Database(), options, anonymizer.has_value(), result.maskedColumns, ordered)));

  std::vector<std::string> foreign_keys;
  std::set<std::string> shared;  // types and functions already written
  for (int i = 0; i < total; i++) {
    const TableInfo& t = ordered[i];
    const bool view = IsView(t);
    BRUME_CHECK(ctx.Err());
    report.Report(true, t.name, i + 1, total, result.rows, w.Count());
    const std::string name = mysql ? d.QuoteIdent(t.name) : d.Qualify(t.schema, t.name);
    BRUME_CHECK(w.WriteString(fmt::format("{}-- {}: {}\n{}", kRule, view ? "View" : "Table", name, kRule)));
    // Planned before the table's SQL is written, since SchemaSQL needs its types, sequences and
    // triggers and DumpRows its SELECT. Views get an empty plan because their rows are not dumped.
    RowPlan plan = view ? RowPlan{} : PlanRows(ctx, client, t);

    if (options.includeSchema) {
      BRUME_CHECK(w.WriteString(SchemaSQL(ctx, client, d, options, t, name, plan, structures, shared, foreign_keys)));
    }

    if (options.includeData && !view) {
      BRUME_CHECK(DumpRows(ctx, client, d, options.batchSize, t, name, plan, anonymizer ? &*anonymizer : nullptr, masks,
                           RowsOut{w, report, i + 1, total, result.rows}));
    }
    // Created any earlier, the triggers would fire for the rows being loaded and could change them
    // or add others.
    if (options.includeSchema && !plan.triggers.empty()) {
      std::string out;
      for (const auto& stmt : plan.triggers) out += stmt + "\n";
      BRUME_CHECK(w.WriteString(out + "\n"));
    }
  }

  // Every table and its rows are in the file by now, so even two tables that reference each other
  // can get their keys.
  if (!foreign_keys.empty()) {
    std::string out = kRule + std::string("-- Foreign keys\n") + kRule;
    for (const auto& k : foreign_keys) out += k + "\n";
    BRUME_CHECK(w.WriteString(out + "\n"));
  }
  if (mysql) BRUME_CHECK(w.WriteString("SET FOREIGN_KEY_CHECKS = 1;\nSET SESSION sql_mode = @OLD_SQL_MODE;\n"));
  if (kind == "sqlite") BRUME_CHECK(w.WriteString("PRAGMA foreign_keys = ON;\n"));
  // What is left in the buffer, up to 64 KiB, reaches the sink only here.
  BRUME_CHECK(w.Flush());
  result.bytes = w.Count();
  report.Report(true, "", total, total, result.rows, result.bytes);
  result.durationMs =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return result;
}

}  // namespace brume::db
