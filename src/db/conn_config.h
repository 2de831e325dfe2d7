// What a session hands an engine client to open one database connection.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "store/store.h"

namespace brume::db {

// Connection settings of one database of a session.
struct Config {
  std::string kind;  // "postgres", "mysql", "mariadb", "sqlite", "duckdb", "redis", "mongodb"
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string file_path;
  std::string ssl_mode;
  store::TLSConfig tls;
  store::SSHConfig ssh;
  std::string params;
  bool srv = false;
};

// The local end of a tunnel: libpq and the other C drivers open their own sockets, so a
// session's SSH tunnel is a loopback forwarder that connections are pointed at.
struct DialEndpoint {
  std::string host;  // numeric address, e.g. "127.0.0.1"
  int port = 0;
};

// Given the configured host and port, the forwarder that reaches them; empty function:
// connect directly.
using DialFunc = std::function<Result<DialEndpoint>(const Context& ctx, const std::string& host, int port)>;

}  // namespace brume::db
