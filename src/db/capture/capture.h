// Row capture of SQL writes: each recognised INSERT, UPDATE and DELETE of a script or grid
// change set runs inside the caller's write transaction with the rows it changes read
// before and after, so that a preview can show them and a recorded change can be undone.
// The records here are shared with the Redis and MongoDB write paths.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/client.h"
#include "db/dialect.h"
#include "db/records.h"
#include "sqltext/classify.h"

namespace brume::db {

// One changed row, key or document.
struct RowChange {
  RowMap key;
  std::optional<RowMap> before;  // none: there was no row
  std::optional<RowMap> after;   // none: there is no row afterwards
  std::string restore;           // engine-specific restore data; left out of the JSON when empty
};
void to_json(Json& j, const RowChange& v);
void from_json(const Json& j, RowChange& v);

// The captured effect of one statement or command.
struct StatementChange {
  std::string sql;
  std::string op;  // "insert", "update", "delete"; "other" when it ran without capture
  std::string schema;
  std::string table;
  std::vector<std::string> primaryKey;
  int64_t rowsAffected = 0;
  std::vector<RowChange> rows;  // at most kKeptRows when truncated
  bool truncated = false;
  bool undoable = false;
  std::string reason;  // why it cannot be previewed or undone
  bool after_pending = false;
};
void to_json(Json& j, const StatementChange& v);
void from_json(const Json& j, StatementChange& v);

// What running a write gives.
struct Capture {
  std::vector<StatementChange> statements;
  std::vector<QueryResult> results;
  bool plain = false;    // ran without row capture
  bool partial = false;  // a failure came after part of the write had already taken effect
};
void to_json(Json& j, const Capture& v);
void from_json(const Json& j, Capture& v);

// A row whose current state differs from what a recorded change left.
struct RevertConflict {
  std::string table;
  RowMap key;
  std::optional<RowMap> expected;  // none: the change left no row
  std::optional<RowMap> current;   // none: there is no row now
};
void to_json(Json& j, const RevertConflict& v);
void from_json(const Json& j, RevertConflict& v);

// A SQL write to review; a present change set wins over the script.
struct WriteRequest {
  std::string sql;
  std::optional<ChangeSet> changeSet;
};
void to_json(Json& j, const WriteRequest& v);
void from_json(const Json& j, WriteRequest& v);

// "sql", "keyvalue", "document", or empty text for an unknown kind.
std::string Family(std::string_view kind);

// Limits of one statement's capture.
inline constexpr int64_t kBeforeRowLimit = 5001;  // before-images read
inline constexpr int64_t kMaxCapturedChange = 5000;
inline constexpr size_t kKeptRows = 200;  // rows kept when more changed
inline constexpr size_t kKeyBatch = 500;  // keys per lookup query

// Reasons that leave a statement not undoable.
inline constexpr const char* kReasonNoTransactions = "The table's storage engine doesn't support transactions";

// A row's identity within one capture: per key column, 0x00 'V' and the value's bytes, or
// 0x00 'N' for NULL or a missing column.
std::string KeyString(const RowMap& row, const std::vector<std::string>& key);

// Some column's type names a blob or binary type.
bool HasBinary(const std::vector<Column>& columns);

// The value of a plain SQL literal as the session reads it (NULL gives none).
Cell LiteralValue(std::string_view text, const SqlMode& mode);

// The dialect a client quotes with (the MySQL family's backslash mode included).
Dialect DialectOf(Client& client);

// A script statement that writes without being recognised forces a plain run; a change set
// never does.
bool NeedsPlainRun(std::string_view script, const ChangeSet* changes, const SqlMode& mode);

// Runs the script, or the change set when one is given, statement by statement on tx,
// capturing every recognised write; statements run with row_limit. Fills `out` (statements,
// one result per statement run) as far as it got, also on failure. The caller commits or
// rolls back. `partial` is set when a failure came after statements on a table without
// transactions had already changed rows, which no rollback undoes.
Result<void> CaptureWrite(const Context& ctx, Client& client, WriteTx& tx, std::string_view script,
                          const ChangeSet* changes, int64_t row_limit, Capture& out);

// A row a change-set statement is bound to, as the user saw it: the statement may change it
// only while the row still holds these values.
struct LoadedRow {
  std::string select;  // reads the row as the table's pages do, locked where rows lock
  RowMap values;
};

// The statements of a script (`bound_kinds` none) or of a change set (the op of each
// statement, each bound to one row), captured as CaptureWrite does. `loaded`, when given,
// holds per statement the row it was built from (none: nothing to compare).
Result<void> CaptureStatements(const Context& ctx, Client& client, WriteTx& tx, const SqlMode& mode,
                               const std::vector<std::string>& statements,
                               const std::optional<std::vector<std::string>>& bound_kinds, int64_t row_limit,
                               Capture& out, const std::vector<std::optional<LoadedRow>>* loaded = nullptr);
// Per statement of the change set, in BuildChanges order, the row as loaded.
Result<std::vector<std::optional<LoadedRow>>> LoadedRows(Client& client, const ChangeSet& changes);
// The row still holds the loaded values.
Result<bool> StillAsLoaded(const Context& ctx, WriteTx& tx, const LoadedRow& row);
// The ops of a change set's statements, in BuildChanges order.
std::vector<std::string> ChangeKinds(const ChangeSet& changes);

// One recognised write; its result is filled also on failure. Sets *untransacted when the
// statement ran on a table whose changes a rollback cannot undo.
Result<void> CaptureStatement(const Context& ctx, Client& client, WriteTx& tx, std::string_view statement,
                              int64_t row_limit, const RecognizedWrite& write, StatementChange& change,
                              QueryResult& result, bool* untransacted = nullptr);

// What a write does beyond the rows it names, from the catalogue.
struct SideEffects {
  // Why the capture cannot undo it (cascading foreign keys of other tables, triggers, rules,
  // rows an upsert or a REPLACE conflict resolution overwrites), or empty text.
  std::string reason;
  // A rule rewrites the statement, so a RETURNING clause must not be added to it.
  bool rewritten = false;
  // An INSERT overwrites the rows it conflicts with (REPLACE, an upsert, ON CONFLICT REPLACE).
  bool overwrites = false;
};
Result<SideEffects> WriteSideEffects(const Context& ctx, Client& client, WriteTx& tx, const Dialect& d,
                                     std::string_view statement, const RecognizedWrite& write);

// Why a write to a view is not captured: the INSTEAD OF triggers or rules that run in its
// place; empty text when the target is not a view or has none.
Result<std::string> InsteadOfReason(const Context& ctx, Client& client, WriteTx& tx, const Dialect& d,
                                    const RecognizedWrite& write);

// How a table's columns are read for a capture and written by a revert.
struct TableShape {
  std::vector<std::string> columns;                // in table order; filled where expressions are used
  std::map<std::string, std::string> expressions;  // column read through an expression instead of its name
  std::set<std::string> literals;                  // values read as SQL literals, written back as they are
  std::set<std::string> generated;                 // computed by the database: never written
  std::set<std::string> identity_always;           // PostgreSQL GENERATED ALWAYS AS IDENTITY

  // The select list in place of "*".
  std::string SelectList(const Dialect& d) const;
  // One column as the select list reads it.
  std::string ReadAs(const Dialect& d, const std::string& column) const;
  // The SQL text of a value of the column.
  std::string ValueSQL(const Dialect& d, const std::string& column, const Cell& value) const;
};
Result<TableShape> ReadTableShape(const Context& ctx, WriteTx& tx, const Dialect& d, std::string_view schema,
                                  std::string_view table);

// The statement calls a clock, random or sequence function, or writes a column default: its
// new values differ from run to run, so an apply cannot expect the preview's after-images.
bool VolatileWrite(std::string_view statement);

// The failure of a write bound to one row, key or document that no longer holds what the
// user loaded: nothing of the write is applied.
Error ChangedSinceLoaded(std::string_view statement);

// "the database changed 3 rows, the preview read 2": the server's count of a statement
// differs from the rows its capture holds.
std::string CountReason(int64_t changed, int64_t read);

// The capture of one statement's rows on one table.
class Capturer {
 public:
  Capturer(const Context& ctx, Client& client, WriteTx& tx, std::string_view schema, std::string_view table,
           std::vector<std::string> key, int64_t row_limit);

  // The rows under the keys (batches of kKeyBatch), by key string, with the columns of the
  // last batch; lock reads them FOR UPDATE where the engine has row locks.
  struct Found {
    std::vector<Column> columns;
    std::map<std::string, RowMap> rows;
  };
  Result<Found> SelectByKeys(const std::vector<RowMap>& keys, bool lock);
  std::string KeyPredicate(const RowMap& key) const;

  // Reads the table's shape; before any other call.
  Result<void> Prepare();
  Result<void> UpdateOrDelete(std::string_view statement, const RecognizedWrite& write, const SideEffects& effects,
                              StatementChange& change, QueryResult& result);
  Result<void> Insert(std::string_view statement, const RecognizedWrite& write, bool overwrites,
                      StatementChange& change, QueryResult& result);
  // The primary key and the columns of each unique index of the table (SQLite and the MySQL
  // family; the primary key alone elsewhere).
  Result<std::vector<std::vector<std::string>>> UniqueKeys();
  // The rows, by key string, that the values of a REPLACE or upsert conflict with on a unique key.
  Result<std::map<std::string, RowMap>> ConflictingRows(std::string_view statement, const RecognizedWrite& write);
  // Keys of a MySQL-style INSERT (no RETURNING), or none and the reason.
  std::pair<std::vector<RowMap>, std::string> MysqlInsertKeys(int64_t rows_affected, const RecognizedWrite& write);

  const std::string& Qualified() const { return qualified_; }
  const TableShape& Shape() const { return shape_; }

 private:
  // The statement run with RETURNING and the list, read whole: the rows it changed, as the
  // database counts them. `result` shows the statement as written.
  Result<QueryRows> RunReturning(std::string_view statement, std::string_view list, std::string_view command,
                                 QueryResult& result);
  std::string KeyList() const;

  // Some key column of the INSERT's rows is left to the database (not named, NULL or DEFAULT).
  bool KeyLeftToDatabase(const RecognizedWrite& write) const;
  // The key column is filled by the server: AUTO_INCREMENT and not given by the INSERT.
  bool GeneratedKey(const RecognizedWrite& write, const std::string& column);

  const Context& ctx_;
  Client& client_;
  WriteTx& tx_;
  std::string kind_;
  Dialect d_;
  std::string schema_;
  std::string table_;
  std::string qualified_;
  std::vector<std::string> key_;
  int64_t row_limit_;
  TableShape shape_;
};

// The note of an INSERT whose keys the database gives.
std::string GeneratedKeysNote(std::string_view kind);

// Rows of a query as maps from column name to value.
std::vector<RowMap> RowMaps(const QueryRows& rows);

// FOR UPDATE is asked of every engine but SQLite and DuckDB.
bool ForUpdate(std::string_view kind);

}  // namespace brume::db
