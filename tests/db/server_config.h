// A client configuration that reaches one of the test fixtures' servers as its admin user.
#pragma once

#include <string>

#include "db/conn_config.h"

namespace brume::db {

// Server: testing::PostgresServer or testing::MariaDBServer.
template <class Server>
Config ServerConfig(const Server& server, const std::string& kind, const std::string& database = "") {
  Config cfg;
  cfg.Kind = kind;
  cfg.Host = server.host();
  cfg.Port = server.port();
  cfg.User = server.user();
  cfg.Password = server.password();
  cfg.Database = database;
  return cfg;
}

}  // namespace brume::db
