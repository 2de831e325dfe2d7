// Records of captured writes, key strings and literals, and the statement-by-statement
// capture of a script or change set.
#include "db/capture/capture.h"

#include <set>

#include <fmt/format.h>

#include "db/generic.h"
#include "db/postgres/pg_client.h"
#include "sqltext/sqltext.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

// The quoted names are the JSON side of the records and may differ from the members, as
// afterPending does from after_pending; a change to a quoted name changes the stored or sent form.
BRUME_JSON_FIELDS(RowChange, Field("key", &R::key), Field("before", &R::before), Field("after", &R::after),
                  OmitIfEmpty("restore", &R::restore))
BRUME_JSON_FIELDS(StatementChange, Field("sql", &R::sql), Field("op", &R::op), Field("schema", &R::schema),
                  Field("table", &R::table), NullIfEmpty("primaryKey", &R::primaryKey),
                  Field("rowsAffected", &R::rowsAffected), Field("rows", &R::rows), Field("truncated", &R::truncated),
                  Field("undoable", &R::undoable), Field("reason", &R::reason),
                  Field("afterPending", &R::after_pending))
BRUME_JSON_FIELDS(Capture, NullIfEmpty("statements", &R::statements), NullIfEmpty("results", &R::results),
                  Field("plain", &R::plain), Field("partial", &R::partial))
BRUME_JSON_LENIENT(RevertConflict, table, key, expected, current)
BRUME_JSON_LENIENT(WriteRequest, sql, changeSet)

std::string Family(std::string_view kind) {
  if (kind == "postgres" || kind == "mysql" || kind == "mariadb" || kind == "sqlite" || kind == "duckdb") {
    return "sql";
  }
  if (kind == "redis") return "keyvalue";
  if (kind == "mongodb") return "document";
  return "";
}

// The marker before each value keeps NULL apart from empty text. With key columns id and name, a
// row with id 7 and a NULL name gives 00 'V' '7' 00 'N'. The parts follow the order of key, so
// strings can be compared only when they were built with the same column list.
std::string KeyString(const RowMap& row, const std::vector<std::string>& key) {
  std::string out;
  for (const auto& column : key) {
    auto it = row.find(column);
    if (it == row.end() || !it->second) {
      // The length is given because the literal starts with a zero byte; without it append would
      // stop there and add nothing.
      out.append("\0N", 2);
    } else {
      out.append("\0V", 2);
      out += *it->second;
    }
  }
  return out;
}

bool HasBinary(const std::vector<Column>& columns) {
  for (const auto& column : columns) {
    std::string type = scan::ToLower(column.type);
    // Matching a part of the name also covers types such as varbinary, tinyblob and longblob.
    if (type.find("blob") != std::string::npos || type.find("binary") != std::string::npos) return true;
  }
  return false;
}

namespace {

// The byte a backslash escape stands for in a MySQL string (an unknown one is the byte itself).
char MySQLEscaped(char next) {
  switch (next) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case '0': return '\0';
    case 'Z': return 26;
    default: return next;
  }
}

}  // namespace

Cell LiteralValue(std::string_view text, const SqlMode& mode) {
  // The quotes are still on the text here, so the word NULL gives no value while 'null' remains a
  // string of four letters.
  if (scan::ToLower(text) == "null") return std::nullopt;
  // PostgreSQL's E'...' and plain strings without standard_conforming_strings.
  bool backslash = mode.backslashEscapes;
  // Three characters is the shortest such literal, E''. The prefix turns escapes on for this
  // literal whatever the session's mode says.
  if (text.size() >= 3 && (text.front() == 'E' || text.front() == 'e') && text[1] == '\'') {
    text.remove_prefix(1);
    backslash = true;
  }
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) {
    const char quote = text.front();
    // The last character is dropped without a look at it, so the caller must pass one complete
    // literal with its closing quote.
    std::string_view body = text.substr(1, text.size() - 2);
    // One pass, as the server reads it: "\'" and "''" are both a quote where escapes count.
    std::string out;
    for (size_t i = 0; i < body.size(); i++) {
      char c = body[i];
      // A backslash that ends the body has nothing to escape and is kept as an ordinary character.
      if (backslash && c == '\\' && i + 1 < body.size()) {
        char next = body[++i];
        // MySQL keeps the backslash of \% and \_ (they matter to LIKE only).
        if (IsMySQLFamily(mode.kind) && (next == '%' || next == '_')) out += '\\';
        out += MySQLEscaped(next);
        continue;
      }
      out += c;
      // The first quote of a doubled pair has just been added and the second is stepped over:
      // 'it''s' gives it's.
      if (c == quote && i + 1 < body.size() && body[i + 1] == quote) i++;
    }
    return out;
  }
  // Unquoted literals stay text: +5 becomes "5", while -5 keeps its sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return std::string(text);
}

Dialect DialectOf(Client& client) {
  if (auto* generic = dynamic_cast<SqlClient*>(&client)) return generic->CurrentDialect();
  if (auto* pg = dynamic_cast<PgClient*>(&client)) return pg->CurrentDialect();
  // Any other client gets a dialect from its kind alone, without settings of the current session.
  return Dialect(client.Kind());
}

// Only the two named kinds are left out, so a kind added later gets the clause unless it is listed
// here.
bool ForUpdate(std::string_view kind) { return kind != "sqlite" && kind != "duckdb"; }

std::vector<RowMap> RowMaps(const QueryRows& rows) {
  std::vector<RowMap> out;
  out.reserve(rows.rows.size());
  for (const auto& row : rows.rows) {
    RowMap m;
    // Rows and columns are paired up to the shorter of the two. When two columns share a name, the
    // later value replaces the earlier one in the map.
    for (size_t i = 0; i < rows.columns.size() && i < row.size(); i++) m[rows.columns[i].name] = row[i];
    out.push_back(std::move(m));
  }
  return out;
}

bool NeedsPlainRun(std::string_view script, const ChangeSet* changes, const SqlMode& mode) {
  if (changes != nullptr) return false;
  for (const auto& statement : SplitStatements(script, mode)) {
    if (IsReadOnly(statement, mode)) continue;
    // One such write is enough to decide for the whole script, since CaptureStatements stops with
    // a failure at a write it does not recognise.
    if (!RecognizeWrite(statement, mode).ok) return true;
  }
  return false;
}

namespace {

// Runs a statement without capture: it counts, but cannot be undone.
Result<void> RunUncaptured(const Context& ctx, WriteTx& tx, std::string_view statement, int64_t row_limit,
                           std::string reason, StatementChange& change, QueryResult& result) {
  // Stored before the error test, so the caller has the result of a failed statement too.
  result = tx.Run(ctx, statement, row_limit);
  if (!result.error.empty()) return Fail(result.error);
  change.rowsAffected = result.rowsAffected;
  change.reason = std::move(reason);
  change.undoable = false;
  return {};
}

}  // namespace

// The order is deletes, updates, inserts, and an update without values has no entry. One delete,
// two updates of which one is empty, and one insert give delete, update, insert. CaptureStatements
// pairs these with the statements by index, so this order and the one in LoadedRows must change
// together.
std::vector<std::string> ChangeKinds(const ChangeSet& changes) {
  std::vector<std::string> kinds(changes.deletes.size(), "delete");
  for (const auto& update : changes.updates) {
    if (!update.values.empty()) kinds.emplace_back("update");
  }
  kinds.insert(kinds.end(), changes.inserts.size(), "insert");
  return kinds;
}

// A statement runs in one of two ways. When the primary key is unreadable or absent, or the table
// is not known to have transactions, it goes through RunUncaptured, which records a count and the
// reason it cannot be undone. Otherwise a Capturer runs it and records its rows. The checks come
// before the statement runs, and each branch runs it once.
Result<void> CaptureStatement(const Context& ctx, Client& client, WriteTx& tx, std::string_view statement,
                              int64_t row_limit, const RecognizedWrite& write, StatementChange& change,
                              QueryResult& result, bool* untransacted) {
  // Both outputs are reset first, so that nothing from an earlier use of the caller's objects
  // remains if a later step fails.
  change = StatementChange{};
  change.sql = std::string(statement);
  change.op = write.op;
  change.schema = write.schema;
  change.table = write.table;
  result = QueryResult{};
  result.statement = std::string(statement);

  auto key = client.PrimaryKey(ctx, write.schema, write.table);
  if (!key) {
    return RunUncaptured(ctx, tx, statement, row_limit,
                         "Couldn't read the table's primary key: " + key.error().Message(), change, result);
  }
  if (key->empty()) {
    // A view ends up here as well, having no primary key, and then its INSTEAD OF triggers or
    // rules are the better explanation. If that lookup fails or finds none, the general reason is
    // used and the statement still runs.
    auto instead = InsteadOfReason(ctx, client, tx, DialectOf(client), write);
    std::string reason = instead && !instead->empty() ? *instead : "The table has no primary key";
    return RunUncaptured(ctx, tx, statement, row_limit, std::move(reason), change, result);
  }
  change.primaryKey = *key;
  // A table whose engine cannot be asked is taken for one without transactions, as the
  // script path does.
  auto transactional = client.Transactional(ctx, write.schema, write.table);
  if (!transactional || !*transactional) {
    // Tells CaptureStatements that rows changed by this statement will outlive a rollback. A
    // caller that does not need to know passes null.
    if (untransacted != nullptr) *untransacted = true;
    return RunUncaptured(ctx, tx, statement, row_limit,
                         transactional ? kReasonNoTransactions
                                       : "Couldn't tell whether the table's storage engine supports transactions",
                         change, result);
  }
  Capturer c(ctx, client, tx, write.schema, write.table, *key, row_limit);
  // The table's shape has to be read before the Capturer is used for anything else.
  BRUME_CHECK(c.Prepare());
  // Looked up before the statement runs, because both capture methods take part of the answer as
  // input: Insert needs to know whether rows are overwritten, and UpdateOrDelete receives the
  // whole record.
  const SideEffects effects = BRUME_TRY(WriteSideEffects(ctx, client, tx, DialectOf(client), statement, write));
  BRUME_CHECK(write.op == "insert" ? c.Insert(statement, write, effects.overwrites, change, result)
                                   : c.UpdateOrDelete(statement, write, effects, change, result));
  // Applied last, so it overrides what the capture itself decided about undoing. The captured rows
  // stay in change and can still be shown.
  if (!effects.reason.empty()) {
    change.undoable = false;
    change.reason = effects.reason;
  }
  return {};
}

// Splits the statement into words of letters, digits and underscores and compares them whole:
// created_now does not match NOW, but a match inside a string literal or comment does count. A hit
// therefore means the values may vary, not that they will.
bool VolatileWrite(std::string_view statement) {
  // Entries must be in upper case, since the words are converted to upper case before the lookup.
  static const std::set<std::string> kWords = {"NOW",
                                               "CURRENT_TIMESTAMP",
                                               "CURRENT_DATE",
                                               "CURRENT_TIME",
                                               "LOCALTIME",
                                               "LOCALTIMESTAMP",
                                               "CLOCK_TIMESTAMP",
                                               "STATEMENT_TIMESTAMP",
                                               "TRANSACTION_TIMESTAMP",
                                               "TIMEOFDAY",
                                               "SYSDATE",
                                               "CURDATE",
                                               "CURTIME",
                                               "UTC_TIMESTAMP",
                                               "UTC_DATE",
                                               "UTC_TIME",
                                               "UNIX_TIMESTAMP",
                                               "UNIXEPOCH",
                                               "DATETIME",
                                               "JULIANDAY",
                                               "STRFTIME",
                                               "RANDOM",
                                               "RAND",
                                               "RANDOMBLOB",
                                               "UUID",
                                               "UUID_SHORT",
                                               "GEN_RANDOM_UUID",
                                               "NEXTVAL",
                                               "NEXT",
                                               "DEFAULT",
                                               "GET_CURRENT_TIME",
                                               "TODAY"};
  std::string word;
  auto flush = [&word]() {
    bool hit = kWords.contains(scan::ToUpper(word));
    word.clear();
    return hit;
  };
  for (char c : statement) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
    } else if (!word.empty() && flush()) {
      return true;
    }
  }
  // The loop tests a word when a separator follows it, so a statement that ends in
  // CURRENT_TIMESTAMP has its last word tested here.
  return !word.empty() && flush();
}

Error ChangedSinceLoaded(std::string_view statement) {
  return Error(fmt::format(
      "expected 1 row to change but 0 did — the row may have been modified or removed; nothing was committed\n\n{}",
      statement));
}

std::string CountReason(int64_t changed, int64_t read) {
  return fmt::format("the database changed {} {}, the preview read {}", changed, changed == 1 ? "row" : "rows", read);
}

// The result runs parallel to BuildChanges and ChangeKinds: one entry per statement, in the order
// deletes, updates, inserts. An empty entry holds the place of a statement that has nothing to
// compare, so that later indexes do not shift.
Result<std::vector<std::optional<LoadedRow>>> LoadedRows(Client& client, const ChangeSet& changes) {
  const Dialect d = DialectOf(client);
  const std::string from = "SELECT * FROM " + d.Qualify(changes.schema, changes.table) + " WHERE ";
  const std::string lock = ForUpdate(client.Kind()) ? " FOR UPDATE" : "";
  std::vector<std::optional<LoadedRow>> out;
  auto add = [&](const RowMap& key, const RowMap& values) -> Result<void> {
    if (values.empty()) {
      out.emplace_back();
      return {};
    }
    std::string where = BRUME_TRY(d.WhereKey(key, changes.schema, changes.table, changes.primaryKey));
    out.emplace_back(LoadedRow{from + where + lock, values});
    return {};
  };
  // A delete's row beyond its key columns is the row as loaded.
  for (const RowMap& row : changes.deletes) {
    // With the key id, a row of just id has one cell and gets an empty entry; a row of id and name
    // has two and is compared in full. The same map then serves as key and as expected values.
    BRUME_CHECK(add(row, row.size() > changes.primaryKey.size() ? row : RowMap{}));
  }
  for (const RowUpdate& update : changes.updates) {
    // Updates without values are skipped here as in ChangeKinds; an entry for one would shift all
    // that follow onto the wrong statements.
    if (!update.values.empty()) BRUME_CHECK(add(update.key, update.loaded));
  }
  // An insert has no earlier row, so its entries are empty.
  out.resize(out.size() + changes.inserts.size());
  return out;
}

// False means that the row is gone or differs, while a failed query is reported as an error, so
// that a database problem is not mistaken for someone else's change. Where the select ends in FOR
// UPDATE, the row stays locked until the transaction ends and cannot change between this check and
// the statement.
Result<bool> StillAsLoaded(const Context& ctx, WriteTx& tx, const LoadedRow& row) {
  // SELECT * as the table's pages read it, so that values compare as the user saw them.
  auto rows = tx.Query(ctx, row.select);
  if (!rows) return Fail("couldn't read the rows this change affects: " + rows.error().Message());
  const std::vector<RowMap> found = RowMaps(*rows);
  if (found.size() != 1) return false;
  // Just the loaded columns are compared. An extra column in the table is ignored, but a loaded
  // column that has since disappeared counts as a difference.
  for (const auto& [column, value] : row.values) {
    auto it = found.front().find(column);
    // The cells are compared as optional values, so NULL equals NULL here, unlike in SQL, and
    // differs from empty text.
    if (it == found.front().end() || it->second != value) return false;
  }
  return true;
}

Result<void> CaptureWrite(const Context& ctx, Client& client, WriteTx& tx, std::string_view script,
                          const ChangeSet* changes, int64_t row_limit, Capture& out) {
  // Read before BuildChanges: the literals of a change set follow the mode just read.
  const SqlMode mode = BRUME_TRY(client.TextMode(ctx));
  if (changes != nullptr) {
    std::vector<std::string> statements = BRUME_TRY(client.BuildChanges(*changes));
    const auto loaded = BRUME_TRY(LoadedRows(client, *changes));
    return CaptureStatements(ctx, client, tx, mode, statements, ChangeKinds(*changes), row_limit, out, &loaded);
  }
  // Passing no kinds marks the statements as a script: reads are allowed and a write may change
  // any number of rows.
  return CaptureStatements(ctx, client, tx, mode, SplitStatements(script, mode), std::nullopt, row_limit, out);
}

// Runs the statements in order and stops at the first failure, leaving in out what was gathered so
// far. A change set is stricter than a script: each of its statements must change exactly one row,
// and that row must still match what was loaded. Nothing is committed or rolled back here.
Result<void> CaptureStatements(const Context& ctx, Client& client, WriteTx& tx, const SqlMode& mode,
                               const std::vector<std::string>& statements,
                               const std::optional<std::vector<std::string>>& bound_kinds, int64_t row_limit,
                               Capture& out, const std::vector<std::optional<LoadedRow>>* loaded) {
  const bool bound = bound_kinds.has_value();
  static const std::vector<std::string> kNoKinds;
  const std::vector<std::string>& kinds = bound ? *bound_kinds : kNoKinds;
  // Also reached when a script splits into no statements or a change set builds none.
  if (statements.empty()) return Fail("nothing to execute");

  // Rows already written where no rollback reaches them (tables without transactions).
  bool stuck = false;
  for (size_t i = 0; i < statements.size(); i++) {
    const std::string& statement = statements[i];
    if (!bound && IsReadOnly(statement, mode)) {
      // Added before its error is tested, so the failing statement's result is the last one the
      // caller sees.
      out.results.push_back(tx.Run(ctx, statement, row_limit));
      if (!out.results.back().error.empty()) {
        out.partial = stuck;
        return Fail(out.results.back().error);
      }
      continue;
    }
    RecognizedWrite write = RecognizeWrite(statement, mode);
    // The change set knows which operation it asked for, so its kind takes precedence over the
    // recognised one and decides which Capturer method runs.
    if (bound && i < kinds.size() && write.ok) write.op = kinds[i];
    if (!write.ok) {
      out.partial = stuck;
      return Failf("{}: {}", write.reason, statement);
    }
    StatementChange change;
    QueryResult result;
    bool untransacted = false;
    // A row that no longer holds what the user saw counts as no row: changing it would
    // overwrite a change the user never saw. Checked before the statement runs, so that a
    // table without transactions keeps it too.
    bool as_loaded = true;
    if (bound && loaded != nullptr && i < loaded->size() && (*loaded)[i]) {
      auto same = StillAsLoaded(ctx, tx, *(*loaded)[i]);
      if (!same) {
        out.partial = stuck;
        return Failf("{}\n\n{}", same.error().Message(), statement);
      }
      as_loaded = *same;
    }
    // Left as it is when the row no longer matches: the empty result counts as success, and the
    // flow goes on to the count check below, which reports the mismatch.
    Result<void> captured;
    if (as_loaded) {
      captured = CaptureStatement(ctx, client, tx, statement, row_limit, write, change, result, &untransacted);
      // Moved out before the failure test, so a failed statement leaves its result too.
      out.results.push_back(std::move(result));
    }
    if (!captured) {
      out.partial = stuck;
      if (!bound) return Fail(captured.error());
      return Failf("{}\n\n{}", captured.error().Message(), statement);
    }
    // A statement that was held back changed nothing, so it is treated like one that ran and
    // matched no row.
    const int64_t count = as_loaded ? change.rowsAffected : 0;
    // Set before the count check, so that a statement which changed too many rows on such a table
    // is itself reported as staying applied.
    if (untransacted && count > 0) stuck = true;
    if (bound && count != 1) {
      // These rows remain after a rollback, so the change is recorded although the call fails.
      // With transactions it would be undone and is left out.
      if (untransacted && count > 0) out.statements.push_back(std::move(change));
      // Also true through an earlier statement: if the first changed its one row without a
      // transaction and the second finds none, the first stays applied and the message must say
      // so.
      if (stuck) {
        out.partial = true;
        return Failf(
            "expected 1 row to change but {} did — the row may have been modified or removed; the table doesn't "
            "support transactions, so the changes already made stay applied\n\n{}",
            count, statement);
      }
      return Failf(
          "expected 1 row to change but {} did — the row may have been modified or removed; nothing was "
          "committed\n\n{}",
          count, statement);
    }
    // Script writes arrive here with any count, zero included; those of a change set with exactly
    // one.
    out.statements.push_back(std::move(change));
  }
  return {};
}

}  // namespace brume::db
