// The MySQL/MariaDB driver of the generic client, on MariaDB Connector/C: connection
// settings, TLS modes, and connections whose running statement is stopped with KILL QUERY
// from a second connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "db/conn_config.h"
#include "db/driver.h"
#include "db/tls.h"

struct st_mysql;

namespace brume::db {

// How a connection uses TLS. The named settings of the MySQL family: "false" (kOff),
// "preferred" (kPreferred, unverified), "skip-verify" (kRequired, kNone), "true"
// (kRequired, kFull); custom certificates give kRequired with BuildTLSConfig's check.
struct MySQLTLS {
  enum class Use { kOff, kPreferred, kRequired };
  Use use = Use::kOff;
  TLSVerify verify = TLSVerify::kNone;
  std::string ca_file;    // roots for kChain/kFull; the system's bundle when none was given
  std::string cert_file;  // client certificate, or empty
  std::string key_file;
  std::string server_name;  // the name the certificate must carry (kFull)
};

// The SSL mode trimmed and lower-cased ("" stays ""); an unknown word is refused instead of
// quietly falling back to an unverified connection.
Result<std::string> NormalizeSSLMode(std::string_view mode);

// The TLS of one connection from the saved mode and certificate paths; tunnelled: the
// connection goes through an SSH tunnel (no TLS unless a mode asks for it).
Result<MySQLTLS> MysqlTLSFor(const Config& cfg, bool tunnelled);

// Host and port with their defaults ("127.0.0.1", 3306), and the address text
// ("host:port", "[host]:port" for IPv6).
struct MySQLAddress {
  std::string host;
  int port = 3306;
  std::string text;
};
MySQLAddress MysqlAddress(const Config& cfg);

struct MySQLConnectSpec {
  MySQLAddress address;
  std::string user;
  std::string password;
  std::string database;
  MySQLTLS tls;
  DialFunc dial;  // empty: connect directly
  Clock::duration connectTimeout = std::chrono::seconds(10);
};

// Opens connections with matched-row counts (CLIENT_FOUND_ROWS), one statement per query,
// dates as text, character set utf8mb4 and LOCAL INFILE refused.
class MySQLDriver final : public Driver {
 public:
  explicit MySQLDriver(MySQLConnectSpec spec);
  Result<std::shared_ptr<DriverConn>> Open(const Context& ctx) override;
  // Hands conn out on the next Open: the connection that served the open checks is the
  // pool's first instead of being thrown away.
  void Adopt(std::shared_ptr<DriverConn> conn);

 private:
  std::shared_ptr<const MySQLConnectSpec> spec_;
  std::mutex mu_;
  // Guarded by mu_:
  std::shared_ptr<DriverConn> spare_;
};

// Replaces each "?" outside quotes and comments with a literal escaped for the
// connection (its character set and NO_BACKSLASH_ESCAPES). Without arguments the text is
// returned unchanged.
Result<std::string> InterpolateMySQL(st_mysql* mysql, std::string_view sql, const std::vector<Value>& args);

}  // namespace brume::db
