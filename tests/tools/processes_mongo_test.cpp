// The MongoDB operation list and killOp on the MongoDB test peer.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/mongo/mongo_open.h"
#include "tools/processes.h"

namespace brume::db {
namespace {

using brume::testing::MongoServer;

TEST(MongoClient, ProcessListAndKillOp) {
  auto client = OpenOn(MongoServer::Shared(), "ops");
  ASSERT_TRUE(client);
  auto list = ListProcesses(Context::Background(), *client);
  ASSERT_TRUE(list) << list.error().Message();
  // The listing operation itself is running while the server answers.
  auto self = std::find_if(list->begin(), list->end(),
                           [](const ProcessInfo& p) { return p.query.starts_with(R"({"currentOp":true)"); });
  ASSERT_NE(self, list->end());
  EXPECT_EQ(self->state, "active");
  EXPECT_EQ(self->database, "admin");
  EXPECT_EQ(self->command, "command");
  EXPECT_EQ(self->application, "Brume");
  EXPECT_FALSE(self->id.empty());
  EXPECT_FALSE(self->isSelf);
  EXPECT_TRUE(KillProcess(Context::Background(), *client, self->id, true));
  EXPECT_TRUE(KillProcess(Context::Background(), *client, "-3", false));
  EXPECT_EQ(KillProcess(Context::Background(), *client, "12a", false).error().Message(),
            R"(invalid MongoDB opid "12a")");
}

}  // namespace
}  // namespace brume::db
