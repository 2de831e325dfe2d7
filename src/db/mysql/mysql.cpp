/*
 * Opens a MySQL or MariaDB client. One connection is opened first, pinged and asked for the
 * server's version and sql_mode, then handed to the driver for reuse. The answers set the options
 * of the generic client, which takes over the driver.
 */
#include "db/mysql/mysql.h"

#include "db/mysql/mysql_catalog.h"
#include "db/mysql/mysql_conn.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// The first text cell of a one-row query on conn, or nullopt.
std::optional<std::string> ReadText(const Context& ctx, DriverConn& conn, std::string_view sql) {
  // A failed query, no row or a cell that isn't text gives nullopt; OpenMySQL then goes on with an
  // empty string instead of failing.
  auto rows = conn.Query(ctx, sql, {});
  if (!rows) return std::nullopt;
  std::vector<Value> values;
  auto next = (*rows)->Next(values);
  if (!next || !*next || values.empty()) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&values[0])) return *text;
  if (auto* bytes = std::get_if<Bytes>(&values[0])) return bytes->data;
  return std::nullopt;
}

// NO_BACKSLASH_ESCAPES in a comma-separated sql_mode.
bool HasNoBackslashEscapes(std::string_view sql_mode) {
  std::string mode = scan::ToUpper(sql_mode);
  size_t start = 0;
  // Whole items are compared, without regard to case or surrounding spaces. In
  // "ansi_quotes,no_backslash_escapes" the first item ends at 11 and the second starts at 12. An
  // empty mode is one empty item and gives false.
  while (start <= mode.size()) {
    size_t end = mode.find(',', start);
    if (end == std::string::npos) end = mode.size();
    if (scan::Trim(std::string_view(mode).substr(start, end - start)) == "NO_BACKSLASH_ESCAPES") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<SqlClient>> OpenMySQL(const Context& ctx, const DialFunc& dial, const Config& cfg) {
  MySQLConnectSpec spec;
  spec.address = MysqlAddress(cfg);
  spec.user = cfg.user;
  spec.password = cfg.password;
  spec.database = cfg.database;
  spec.tls = BRUME_TRY(MysqlTLSFor(cfg, static_cast<bool>(dial)));
  spec.dial = dial;
  auto driver = std::make_unique<MySQLDriver>(std::move(spec));

  // The first connection is the ping; it then answers the server's version and sql_mode
  // and becomes the pool's first connection.
  auto conn = BRUME_TRY(driver->Open(ctx));
  BRUME_CHECK(conn->Ping(ctx));
  std::string version = ReadText(ctx, *conn, "SELECT VERSION()").value_or("");
  bool no_backslash = HasNoBackslashEscapes(ReadText(ctx, *conn, "SELECT @@SESSION.sql_mode").value_or(""));
  // A connection that broke during the two reads isn't pooled. This must come after them, as it
  // gives conn away, and before options takes the driver.
  if (conn->Healthy()) driver->Adopt(std::move(conn));

  MySQLServerFacts facts = MysqlServerFacts(version);
  SQLClientOptions options;
  options.kind = cfg.kind.empty() ? "mysql" : cfg.kind;
  options.database = cfg.database;
  options.driver = std::move(driver);
  options.cat = std::make_unique<MysqlCatalog>(facts.mariadb, facts.max_stmt_time);
  options.limits = PoolLimits{.max_open = 6, .idle_timeout = std::chrono::minutes(5), .max_idle = 3};
  options.serverVersion = version;
  options.insert_returning = facts.insert_returning;
  options.no_backslash_escapes = no_backslash;
  return std::make_unique<SqlClient>(std::move(options));
}

}  // namespace brume::db
