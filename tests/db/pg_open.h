// A PostgreSQL client on one database of the shared test server, as its admin user.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "server_config.h"
#include "support/servers.h"

namespace brume::db {

inline std::unique_ptr<PgClient> OpenSharedPG(const std::string& db) {
  Config cfg = ServerConfig(testing::PostgresServer::Shared(), "postgres", db);
  cfg.ssl_mode = "disable";
  auto c = OpenPostgres(Context::Background(), nullptr, cfg);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? std::move(*c) : nullptr;
}

}  // namespace brume::db
