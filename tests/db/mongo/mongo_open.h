// Opening the MongoDB client on the test peer, for the client's and the tools' tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/mongo/mongo_client.h"
#include "support/servers.h"

namespace brume::db {

inline Config ConfigFor(const brume::testing::MongoServer& server, std::string database = "") {
  Config cfg;
  cfg.Kind = "mongodb";
  cfg.Host = server.host();
  cfg.Port = server.port();
  cfg.Database = std::move(database);
  cfg.Params = "directConnection=true";
  return cfg;
}

inline std::shared_ptr<MongoClient> OpenOn(const brume::testing::MongoServer& server, std::string database) {
  auto client = openMongo(Context::Background(), nullptr, ConfigFor(server, std::move(database)));
  EXPECT_TRUE(client) << client.error().message();
  return client ? *client : nullptr;
}

}  // namespace brume::db
