// The catalogue of MySQL and MariaDB servers (information_schema queries), and what the
// client reads from the server's version text.
#pragma once

#include <string>
#include <string_view>

#include "db/generic.h"

namespace brume::db {

struct MariaDBVersion {
  int major = 0;
  int minor = 0;
  bool mariadb = false;
};

// "10.11.6-MariaDB-0+deb12u1" → 10, 11, MariaDB; "5.5.5-10.4.32-MariaDB" → 10, 4; a text
// without "mariadb" (any case) → 0, 0, not MariaDB.
MariaDBVersion ParseMariaDBVersion(std::string_view version);

// What a server's version allows.
struct MySQLServerFacts {
  bool mariadb = false;
  bool max_stmt_time = false;     // SET STATEMENT max_statement_time=... FOR (MariaDB 10.1+)
  bool insert_returning = false;  // INSERT ... RETURNING (MariaDB 10.5+)
};
MySQLServerFacts MysqlServerFacts(std::string_view version);

class MysqlCatalog final : public Catalog {
 public:
  MysqlCatalog(bool maria_db, bool max_stmt_time) : maria_db_(maria_db), max_stmt_time_(max_stmt_time) {}

  Result<ColumnsAndKey> Columns(const Context& ctx, Queryer& db, std::string_view schema,
                                std::string_view table) override;
  Result<db::Completion> Completion(const Context& ctx, Queryer& db) override;
  // The count, bounded on the server to 2 seconds where the server can do it.
  std::string CountSQL(const Dialect& d, const TableDataRequest& request) override;
  Result<int64_t> Estimate(const Context& ctx, Queryer& db, std::string_view schema, std::string_view table) override;
  Result<std::vector<std::string>> ListDatabases(const Context& ctx, Queryer& db) override;
  Result<std::vector<TableInfo>> ListTables(const Context& ctx, Queryer& db) override;
  Result<db::TableStructure> Structure(const Context& ctx, Queryer& db, std::string_view schema,
                                       std::string_view table) override;
  // The primary key, else the unique index with the fewest columns, all NOT NULL.
  RowOrder GetRowOrder(const Context& ctx, Queryer& db, std::string_view schema, std::string_view table,
                       const ColumnsAndKey& meta) override;

  bool MariaDB() const { return maria_db_; }
  bool MaxStmtTime() const { return max_stmt_time_; }

 private:
  bool maria_db_;
  bool max_stmt_time_;
};

}  // namespace brume::db
