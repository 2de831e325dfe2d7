// The PostgreSQL Client: its own paging, counting, execution with row limits and
// server-side cancellation, and structure readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/client.h"
#include "db/conn_config.h"
#include "db/dialect.h"
#include "db/pool.h"
#include "db/postgres/pg_conn.h"

namespace brume::db {

using PgPool = Pool<PgConn>;

class PgClient final : public Client, public QueryStreamer, public ScriptSessions {
 public:
  PgClient(std::unique_ptr<PgPool> pool, std::string database);
  ~PgClient() override;

  void Close() override;
  std::string Database() const override { return database_; }
  std::string Kind() const override { return "postgres"; }
  Result<std::vector<std::string>> ListDatabases(const Context& ctx) override;
  Result<std::vector<TableInfo>> ListTables(const Context& ctx) override;
  Result<void> Ping(const Context& ctx) override;

  Result<std::unique_ptr<WriteTx>> BeginWrite(const Context& ctx) override;
  Result<std::vector<std::string>> BuildChanges(const ChangeSet& changes) override;
  Result<db::Completion> Completion(const Context& ctx) override;
  Result<std::vector<QueryResult>> Execute(const Context& ctx, std::string_view sql, int64_t row_limit) override;
  Result<std::vector<QueryResult>> ExecuteReadOnly(const Context& ctx, std::string_view sql,
                                                   int64_t row_limit) override;
  Result<SqlMode> TextMode(const Context& ctx) override;
  Result<int64_t> LastInsertID(const Context& ctx, WriteTx& tx) override { return 0; }
  Result<std::vector<std::string>> PrimaryKey(const Context& ctx, std::string_view schema,
                                              std::string_view table) override;
  Result<void> Stream(const Context& ctx, const TableDataRequest& request, const RowCallback& fn) override;
  Result<void> StreamQuery(const Context& ctx, std::string_view sql, const RowCallback& fn) override;
  Result<std::unique_ptr<ScriptSession>> OpenScript(const Context& ctx) override;
  using Client::TableData;
  Result<db::TableData> TableData(const Context& ctx, const TableDataRequest& request, std::string* sent) override;
  Result<db::TableStructure> TableStructure(const Context& ctx, std::string_view schema,
                                            std::string_view table) override;
  Result<bool> Transactional(const Context& ctx, std::string_view schema, std::string_view table) override {
    return true;
  }

  // Engine handles for the database tools: a pooled connection per call.
  PgPool& Pool() { return *pool_; }
  // A read on a pooled connection (tried again on a new one when the pooled one was lost).
  Result<QueryRows> Query(const Context& ctx, std::string_view sql, const std::vector<Cell>& params = {});
  Result<std::optional<Row>> QueryRow(const Context& ctx, std::string_view sql, const std::vector<Cell>& params = {});
  const Dialect& GetDialect() const { return d_; }
  // The quoting of the session last seen: escape strings when it reads backslashes.
  Dialect CurrentDialect() const;

  // One statement on a leased connection (Execute's step and Run of the write transaction).
  QueryResult ExecOne(const Context& ctx, PgConn& conn, std::string_view statement, int64_t row_limit);
  // Result columns of a result's fields: type names from the cache, all nullable.
  std::vector<Column> ColumnsFor(const Context& ctx, const PGresult* result);
  // Something this client ran may have created, changed or dropped functions or views: the
  // catalogue's names are read again before the next statement is judged.
  void CatalogChanged();

 private:
  Result<std::vector<QueryResult>> Run(const Context& ctx, std::string_view sql, int64_t row_limit, bool read_only);
  // One page, and one stream, on a leased connection.
  Result<db::TableData> TableData(const Context& ctx, PgPool::Lease& lease, const TableDataRequest& request,
                                  std::string* sent);
  Result<void> StreamQuery(const Context& ctx, PgPool::Lease& lease, std::string_view sql, const RowCallback& fn);
  // The session's reading of string literals, remembered for the statements built without one.
  SqlMode NoteMode(PgConn& conn);
  // The catalogue's names for the classifier, read once and again after CatalogChanged.
  Result<std::shared_ptr<const CatalogNames>> GetCatalogNames(const Context& ctx, PgConn& conn);
  std::shared_ptr<const CatalogNames> KnownCatalogNames();

  struct PgColumnMeta {
    std::string name;
    std::string type;
    bool nullable = true;
  };
  Result<std::pair<std::vector<PgColumnMeta>, std::vector<std::string>>> TableColumns(const Context& ctx, PgConn& conn,
                                                                                      std::string_view schema,
                                                                                      std::string_view table);
  // A type and its modifier (-1 for none): the key of the type-name cache.
  using TypeKey = std::pair<uint32_t, int32_t>;
  // Names as the table pages give them (format_type), one per key.
  std::vector<std::string> TypeNamesFor(const Context& ctx, const std::vector<TypeKey>& keys);
  Result<std::string> Ddl(const Context& ctx, PgConn& conn, const db::TableStructure& structure, const std::string& q,
                          const std::map<std::string, std::pair<std::string, std::string>>& ident);

  std::unique_ptr<PgPool> pool_;
  std::string database_;
  Dialect d_{"postgres"};
  std::atomic<bool> escape_strings_{false};  // the session last seen has standard_conforming_strings off

  std::mutex catalog_mu_;
  // Guarded by catalog_mu_:
  std::shared_ptr<const CatalogNames> catalog_;  // none: to be read
  uint64_t catalog_generation_ = 0;

  std::mutex type_mu_;
  // Guarded by typeMu:
  std::map<TypeKey, std::string> type_names_;
};

// The libpq attempts for a host and SSL mode (with custom certificates applied).
Result<std::vector<PgParams>> ApplyPGSSL(const PgParams& base, const std::string& host, const std::string& ssl_mode,
                                         const store::TLSConfig& tls);

}  // namespace brume::db
