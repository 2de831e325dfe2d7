// The contract between the session layer and the engine clients, and the records in which
// every SQL engine answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "db/records.h"
#include "sqltext/sqltext.h"

namespace brume::db {

// A row of cells in column order.
using Row = std::vector<Cell>;

struct Column {
  std::string name;
  std::string type;  // lower-case engine type name
  bool primaryKey = false;
  bool nullable = false;
};
BRUME_JSON(Column, name, type, primaryKey, nullable)

// The outcome of one statement. A failed statement carries its message in error.
struct QueryResult {
  std::string statement;
  std::optional<std::vector<Column>> columns;  // present when the statement gave a result set
  std::vector<Row> rows;                       // always a list
  bool hasRows = false;
  int64_t rowsAffected = 0;
  std::string command;
  double durationMs = 0;
  bool truncated = false;
  std::string error;
};
BRUME_JSON(QueryResult, statement, columns, rows, hasRows, rowsAffected, command, durationMs, truncated, error)

struct TableInfo {
  std::string schema;
  std::string name;
  std::string type;
  int64_t rowEstimate = 0;
};
BRUME_JSON(TableInfo, schema, name, type, rowEstimate)

struct TableData {
  std::vector<Column> columns;
  std::vector<Row> rows;  // always a list
  int64_t total = -1;     // -1: unknown
  bool totalExact = false;
  double durationMs = 0;
  std::string sql;
  std::vector<std::string> primaryKey;
  bool editable = false;
  // Every page is ordered by a key or the row identity, so paging neither repeats nor skips
  // rows; false for a table without either, whose rows may come in any order.
  bool stableOrder = false;
};
BRUME_JSON(TableData, columns, rows, total, totalExact, durationMs, sql, primaryKey, editable, stableOrder)

// The same JSON as the records' to_json, written straight into a reply (json_writer.h).
void WriteJson(JsonWriter& w, const Column& v);
void WriteJson(JsonWriter& w, const QueryResult& v);
void WriteJson(JsonWriter& w, const TableInfo& v);
void WriteJson(JsonWriter& w, const TableData& v);

// The request with its page size brought into 1..10000 (200 when unset) and its page
// number to at least 0.
TableDataRequest ClampPage(TableDataRequest req);
// A first page shorter than a page holds every row: sets the exact total and says so.
bool TotalFromFirstPage(const TableDataRequest& req, TableData& out);

struct ColumnInfo {
  int position = 0;
  std::string name;
  std::string type;
  bool nullable = false;
  std::optional<std::string> default_value;  // JSON "default"; null when there is none
  bool primaryKey = false;
  bool autoIncrement = false;
  std::string comment;
};
void to_json(Json& j, const ColumnInfo& v);
void from_json(const Json& j, ColumnInfo& v);

struct IndexInfo {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  bool primary = false;
  std::string method;
  std::string definition;
};
BRUME_JSON(IndexInfo, name, columns, unique, primary, method, definition)

struct ForeignKey {
  std::string name;
  std::vector<std::string> columns;
  std::string refSchema;
  std::string refTable;
  std::vector<std::string> refColumns;
  std::string onUpdate;
  std::string onDelete;
};
BRUME_JSON(ForeignKey, name, columns, refSchema, refTable, refColumns, onUpdate, onDelete)

struct TriggerInfo {
  std::string name;
  std::string timing;
  std::string event;
  std::string orientation;
  std::string table;
  std::string definition;
};
BRUME_JSON(TriggerInfo, name, timing, event, orientation, table, definition)

// Storage facts of a table. Texts are left out of the JSON when empty; the numbers are
// always written (negative = unknown).
struct TableMeta {
  std::string engine;
  std::string rowFormat;
  std::string charset;
  std::string collation;
  int64_t rowCount = -1;
  int64_t avgRowLength = -1;
  int64_t dataBytes = -1;
  int64_t indexBytes = -1;
  int64_t totalBytes = -1;
  int64_t freeBytes = -1;
  int64_t autoIncrement = -1;
  std::string createdAt;
  std::string updatedAt;
  std::string owner;
  std::string tablespace;
  std::string comment;
};
void to_json(Json& j, const TableMeta& v);
void from_json(const Json& j, TableMeta& v);

struct TableStructure {
  std::string schema;
  std::string name;
  std::string type;
  std::vector<ColumnInfo> columns;
  std::vector<IndexInfo> indexes;
  std::vector<ForeignKey> foreignKeys;
  std::optional<std::vector<TriggerInfo>> triggers;  // absent when they could not be read
  std::optional<TableMeta> info;                     // left out of the JSON when absent
  std::string ddl;
};
void to_json(Json& j, const TableStructure& v);
void from_json(const Json& j, TableStructure& v);

// Completion schema: schema -> table -> column names in column order.
struct Completion {
  std::string defaultSchema;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> schemas;
};
BRUME_JSON(Completion, defaultSchema, schemas)

// Columns and rows of a query read in full.
struct QueryRows {
  std::vector<Column> columns;
  std::vector<Row> rows;
};

// Receives one streamed row at a time; an error stops the stream and is returned.
using RowCallback = std::function<Result<void>(const std::vector<Column>& columns, const Row& row)>;

// What every engine's connection offers (SQL clients, Redis, MongoDB). Safe for
// concurrent use by all requests of a session.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual void Close() = 0;
  virtual std::string Database() const = 0;
  virtual std::string Kind() const = 0;
  virtual Result<std::vector<std::string>> ListDatabases(const Context& ctx) = 0;
  virtual Result<std::vector<TableInfo>> ListTables(const Context& ctx) = 0;
  virtual Result<void> Ping(const Context& ctx) = 0;
};

// One open write transaction of a Client, on one connection.
class WriteTx {
 public:
  virtual ~WriteTx() = default;
  virtual Result<void> Commit(const Context& ctx) = 0;
  // One statement read in full (no row limit).
  virtual Result<QueryRows> Query(const Context& ctx, std::string_view sql) = 0;
  virtual Result<void> Rollback(const Context& ctx) = 0;
  // One statement with a row limit (<= 0: none); a failure is carried in error.
  virtual QueryResult Run(const Context& ctx, std::string_view sql, int64_t row_limit) = 0;
};

// A Conn of a SQL engine. Record types share names with operations, so inside derived
// classes they are written db::TableData and so on.
class Client : public Conn {
 public:
  virtual Result<std::unique_ptr<WriteTx>> BeginWrite(const Context& ctx) = 0;
  virtual Result<std::vector<std::string>> BuildChanges(const ChangeSet& changes) = 0;
  virtual Result<db::Completion> Completion(const Context& ctx) = 0;
  // One result per statement run; stops after the first failing statement.
  // Fails only with "nothing to execute" or when no connection can be had.
  virtual Result<std::vector<QueryResult>> Execute(const Context& ctx, std::string_view sql, int64_t row_limit) = 0;
  // Execute inside the engine's read-only transaction, so that a hidden write (a function
  // that writes, called from a SELECT) fails with the server's own error.
  virtual Result<std::vector<QueryResult>> ExecuteReadOnly(const Context& ctx, std::string_view sql,
                                                           int64_t row_limit) = 0;
  // How the sessions of this client read SQL text now (sql_mode, standard_conforming_strings).
  virtual Result<SqlMode> TextMode(const Context& ctx) { return SqlMode(Kind()); }
  // The AUTO_INCREMENT id that the transaction's last statement generated (0: none).
  virtual Result<int64_t> LastInsertID(const Context& ctx, WriteTx& tx) = 0;
  virtual Result<std::vector<std::string>> PrimaryKey(const Context& ctx, std::string_view schema,
                                                      std::string_view table) = 0;
  // Every row of the request's table (condition and sort kept, no paging), one at a time.
  virtual Result<void> Stream(const Context& ctx, const TableDataRequest& request, const RowCallback& fn) = 0;
  // One page. *sent, when given, receives the page statement once it is built, so that a page
  // that fails can still be logged as it was sent.
  virtual Result<db::TableData> TableData(const Context& ctx, const TableDataRequest& request, std::string* sent) = 0;
  Result<db::TableData> TableData(const Context& ctx, const TableDataRequest& request) {
    return TableData(ctx, request, nullptr);
  }
  virtual Result<db::TableStructure> TableStructure(const Context& ctx, std::string_view schema,
                                                    std::string_view table) = 0;
  virtual Result<bool> Transactional(const Context& ctx, std::string_view schema, std::string_view table) = 0;
};

// Optional: clients that know their server's version (callers test with dynamic_cast).
class ServerVersioned {
 public:
  virtual ~ServerVersioned() = default;
  virtual std::string ServerVersion() const = 0;
};

// Optional: clients that stream the rows of any query they are given (callers test with
// dynamic_cast). Dumps select their own column expressions this way.
class QueryStreamer {
 public:
  virtual ~QueryStreamer() = default;
  virtual Result<void> StreamQuery(const Context& ctx, std::string_view sql, const RowCallback& fn) = 0;
};

// One connection held for the whole of a script, so that its settings and transactions
// carry from one statement to the next. Closed, not pooled again, when destroyed: what the
// script set on it must not reach other requests.
class ScriptSession {
 public:
  virtual ~ScriptSession() = default;
  // One statement with a row limit (<= 0: none); a failure is carried in error.
  virtual QueryResult Run(const Context& ctx, std::string_view sql, int64_t row_limit) = 0;
};

// Optional: clients that can hand out a ScriptSession (callers test with dynamic_cast).
class ScriptSessions {
 public:
  virtual ~ScriptSessions() = default;
  virtual Result<std::unique_ptr<ScriptSession>> OpenScript(const Context& ctx) = 0;
};

// The message of a statement cancelled by its caller.
inline constexpr const char* kQueryCancelled = "Query cancelled";

}  // namespace brume::db
