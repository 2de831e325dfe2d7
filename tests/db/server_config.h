// A client configuration that reaches one of the test fixtures' servers as its admin user.
#pragma once

#include <string>

#include "db/conn_config.h"

namespace brume::db {

// Server: testing::PostgresServer or testing::MariaDBServer.
template <class Server>
Config ServerConfig(const Server& server, const std::string& kind, const std::string& database = "") {
  Config cfg;
  cfg.kind = kind;
  cfg.host = server.Host();
  cfg.port = server.Port();
  cfg.user = server.User();
  cfg.password = server.Password();
  cfg.database = database;
  return cfg;
}

}  // namespace brume::db
