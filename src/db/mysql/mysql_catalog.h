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
  bool mariaDB = false;
};

// "10.11.6-MariaDB-0+deb12u1" → 10, 11, MariaDB; "5.5.5-10.4.32-MariaDB" → 10, 4; a text
// without "mariadb" (any case) → 0, 0, not MariaDB.
MariaDBVersion parseMariaDBVersion(std::string_view version);

// What a server's version allows.
struct MySQLServerFacts {
  bool mariaDB = false;
  bool maxStmtTime = false;      // SET STATEMENT max_statement_time=... FOR (MariaDB 10.1+)
  bool insertReturning = false;  // INSERT ... RETURNING (MariaDB 10.5+)
};
MySQLServerFacts mysqlServerFacts(std::string_view version);

class mysqlCatalog final : public catalog {
 public:
  mysqlCatalog(bool mariaDB, bool maxStmtTime) : mariaDB_(mariaDB), maxStmtTime_(maxStmtTime) {}

  Result<ColumnsAndKey> columns(const Context& ctx, queryer& db, std::string_view schema,
                                std::string_view table) override;
  Result<db::Completion> completion(const Context& ctx, queryer& db) override;
  // The count, bounded on the server to 2 seconds where the server can do it.
  std::string countSQL(const dialect& d, const TableDataRequest& request) override;
  Result<int64_t> estimate(const Context& ctx, queryer& db, std::string_view schema, std::string_view table) override;
  Result<std::vector<std::string>> listDatabases(const Context& ctx, queryer& db) override;
  Result<std::vector<TableInfo>> listTables(const Context& ctx, queryer& db) override;
  Result<db::TableStructure> structure(const Context& ctx, queryer& db, std::string_view schema,
                                       std::string_view table) override;
  // The primary key, else the unique index with the fewest columns, all NOT NULL.
  RowOrder rowOrder(const Context& ctx, queryer& db, std::string_view schema, std::string_view table,
                    const ColumnsAndKey& meta) override;

  bool mariaDB() const { return mariaDB_; }
  bool maxStmtTime() const { return maxStmtTime_; }

 private:
  bool mariaDB_;
  bool maxStmtTime_;
};

}  // namespace brume::db
