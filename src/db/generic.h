// The generic SQL client: MySQL, MariaDB, SQLite and DuckDB over a driver (driver.h) with
// a pool of our own. Each engine supplies its driver and its catalogue of metadata queries.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/client.h"
#include "db/dialect.h"
#include "db/driver.h"
#include "db/pool.h"

namespace brume::db {

using DriverPool = Pool<DriverConn>;
using Args = std::vector<Value>;

// What statements run on: the pool (a connection per call), one dedicated connection, or
// a transaction. Parameters are written "?".
class Queryer {
 public:
  virtual ~Queryer() = default;
  // Every row, as cell text.
  virtual Result<QueryRows> Query(const Context& ctx, std::string_view sql, const Args& args = {}) = 0;
  // The first row, or nullopt when there is none.
  virtual Result<std::optional<Row>> QueryRow(const Context& ctx, std::string_view sql, const Args& args = {}) = 0;
  // A statement without rows; the affected-row count.
  virtual Result<int64_t> Exec(const Context& ctx, std::string_view sql, const Args& args = {}) = 0;
  // Rows handed one at a time to fn, at most limit of them (<= 0: all); *more is set when a
  // further row existed after the limit; *columns receives the result's columns as soon as
  // the statement runs (also when it then yields no row or a read fails).
  virtual Result<void> Each(const Context& ctx, std::string_view sql, const Args& args, int64_t limit,
                            const RowCallback& fn, bool* more = nullptr, std::vector<Column>* columns = nullptr) = 0;
};

// Per-engine metadata queries of the generic client.
class Catalog {
 public:
  virtual ~Catalog() = default;
  struct ColumnsAndKey {
    std::vector<ColumnInfo> columns;
    std::vector<std::string> key;  // key column names in key order
  };
  virtual Result<ColumnsAndKey> Columns(const Context& ctx, Queryer& db, std::string_view schema,
                                        std::string_view table) = 0;
  virtual Result<db::Completion> Completion(const Context& ctx, Queryer& db) = 0;
  virtual std::string CountSQL(const Dialect& d, const TableDataRequest& request) { return d.CountSQL(request); }
  // Negative = unknown.
  virtual Result<int64_t> Estimate(const Context& ctx, Queryer& db, std::string_view schema,
                                   std::string_view table) = 0;
  virtual Result<std::vector<std::string>> ListDatabases(const Context& ctx, Queryer& db) = 0;
  virtual Result<std::vector<TableInfo>> ListTables(const Context& ctx, Queryer& db) = 0;
  virtual Result<db::TableStructure> Structure(const Context& ctx, Queryer& db, std::string_view schema,
                                               std::string_view table) = 0;
  // The tie-breaker of every page's order (dialect.h): the primary key of meta, else what
  // the engine offers; empty when nothing makes the order total. A failed read gives none.
  virtual RowOrder GetRowOrder(const Context& ctx, Queryer& db, std::string_view schema, std::string_view table,
                               const ColumnsAndKey& meta) {
    return RowOrder{meta.key, ""};
  }
};

struct SQLClientOptions {
  std::string kind;
  std::string database;
  std::unique_ptr<Driver> driver;
  std::unique_ptr<Catalog> cat;
  PoolLimits limits;
  std::string serverVersion;
  bool insert_returning = false;
  bool no_backslash_escapes = false;  // MySQL family: the server's sql_mode has NO_BACKSLASH_ESCAPES
  std::function<void()> cleanup;      // run after the pool is closed, or empty
};

class SqlClient final : public Client, public ServerVersioned, public QueryStreamer, public ScriptSessions {
 public:
  explicit SqlClient(SQLClientOptions options);
  ~SqlClient() override;

  // Conn
  void Close() override;
  std::string Database() const override { return database_; }
  std::string Kind() const override { return kind_; }
  Result<std::vector<std::string>> ListDatabases(const Context& ctx) override;
  Result<std::vector<TableInfo>> ListTables(const Context& ctx) override;
  Result<void> Ping(const Context& ctx) override;

  // Client
  Result<std::unique_ptr<WriteTx>> BeginWrite(const Context& ctx) override;
  Result<std::vector<std::string>> BuildChanges(const ChangeSet& changes) override;
  Result<db::Completion> Completion(const Context& ctx) override;
  Result<std::vector<QueryResult>> Execute(const Context& ctx, std::string_view sql, int64_t row_limit) override;
  Result<std::vector<QueryResult>> ExecuteReadOnly(const Context& ctx, std::string_view sql,
                                                   int64_t row_limit) override;
  Result<SqlMode> TextMode(const Context& ctx) override;
  Result<int64_t> LastInsertID(const Context& ctx, WriteTx& tx) override;
  Result<std::vector<std::string>> PrimaryKey(const Context& ctx, std::string_view schema,
                                              std::string_view table) override;
  Result<void> Stream(const Context& ctx, const TableDataRequest& request, const RowCallback& fn) override;
  Result<void> StreamQuery(const Context& ctx, std::string_view sql, const RowCallback& fn) override;
  Result<std::unique_ptr<ScriptSession>> OpenScript(const Context& ctx) override;
  using Client::TableData;
  Result<db::TableData> TableData(const Context& ctx, const TableDataRequest& request, std::string* sent) override;
  Result<db::TableStructure> TableStructure(const Context& ctx, std::string_view schema,
                                            std::string_view table) override;
  Result<bool> Transactional(const Context& ctx, std::string_view schema, std::string_view table) override;

  std::string ServerVersion() const override { return server_version_; }
  // The names an engine reports once connected; set before the client is shared.
  void SetIdentity(std::string database, std::string server_version) {
    database_ = std::move(database);
    server_version_ = std::move(server_version);
  }

  // Engine handles for the safe-write layer and the database tools.
  Queryer& DB() { return *db_; }
  DriverPool& Pool() { return *pool_; }
  const Dialect& GetDialect() const { return d_; }
  // The dialect with the sql_mode the sessions were last seen with.
  Dialect CurrentDialect() const;
  bool InsertReturning() const { return insert_returning_; }

  // One statement on q (Execute's step, and Run of the write transaction).
  QueryResult ExecOne(const Context& ctx, Queryer& q, std::string_view statement, int64_t row_limit);

 private:
  Result<std::vector<QueryResult>> Run(const Context& ctx, std::string_view sql, int64_t row_limit, bool read_only);
  // Remembers the MySQL family's sql_mode for the literals of grid changes.
  SqlMode NoteMode(std::string_view sql_mode);
  // The engine's read-only transaction on the lease; a lease that fails it is discarded.
  Result<void> BeginReadOnly(const Context& ctx, DriverPool::Lease& lease);
  // Runs fn under the kind's read-only guard; once more on a new connection when the pooled
  // one had been lost (unless may_retry says no).
  Result<void> ReadOnly(const Context& ctx, const std::function<Result<void>(Queryer&)>& fn,
                        const std::function<bool()>& may_retry = {});

  std::string kind_;
  std::string database_;
  Dialect d_;
  std::atomic<bool> no_backslash_{false};  // the sql_mode last read has NO_BACKSLASH_ESCAPES
  std::unique_ptr<Driver> driver_;
  std::unique_ptr<Catalog> cat_;
  std::unique_ptr<DriverPool> pool_;
  std::unique_ptr<Queryer> db_;
  std::string server_version_;
  bool insert_returning_ = false;
  std::function<void()> cleanup_;
  std::once_flag closed_;
};

// The "PRIMARY" index that a catalogue shows for a table's primary key columns.
inline IndexInfo PrimaryKeyIndex(const Dialect& d, const std::vector<std::string>& key, std::string method) {
  IndexInfo pk;
  pk.name = "PRIMARY";
  pk.columns = key;
  pk.unique = pk.primary = true;
  pk.method = std::move(method);
  std::string names;
  for (const auto& k : key) names += (names.empty() ? "" : ", ") + d.QuoteIdent(k);
  pk.definition = "PRIMARY KEY (" + names + ")";
  return pk;
}

// Cell text of one scanned value, given the column's engine type name.
Cell FormatValue(const Value& value, std::string_view type);
// "0x" + lower-case hex: a binary value shows its bytes, also when they happen to read as
// text (a NUL or control characters would otherwise show as nothing or as boxes).
std::string BytesToText(std::string_view bytes);

}  // namespace brume::db
