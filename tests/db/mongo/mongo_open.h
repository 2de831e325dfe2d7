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
  cfg.kind = "mongodb";
  cfg.host = server.Host();
  cfg.port = server.Port();
  cfg.database = std::move(database);
  cfg.params = "directConnection=true";
  return cfg;
}

inline std::shared_ptr<MongoClient> OpenOn(const brume::testing::MongoServer& server, std::string database) {
  auto client = OpenMongo(Context::Background(), nullptr, ConfigFor(server, std::move(database)));
  EXPECT_TRUE(client) << client.error().Message();
  return client ? *client : nullptr;
}

}  // namespace brume::db
