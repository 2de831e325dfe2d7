// The reviewable Redis writes as the write pipeline drives them, against a real redis-server.
#include "services/write_redis.h"

#include <gtest/gtest.h>

#include "db/sqlite/sqlite.h"
#include "support/servers.h"

namespace brume::services {
namespace {

using brume::testing::RedisServer;

// A failed open is reported here and comes back as a null pointer, so a caller has to assert on
// the client before using it. The server is shared, and choosing database 13 confines the FLUSHDB
// below to that one database.
std::unique_ptr<db::RedisClient> OpenRedis() {
  db::Config cfg;
  cfg.kind = "redis";
  cfg.host = RedisServer::Shared().Host();
  cfg.port = RedisServer::Shared().Port();
  cfg.database = "13";
  auto client = db::RedisClient::Open(Context(), nullptr, cfg);
  EXPECT_TRUE(client) << client.error().Message();
  return client ? std::move(*client) : nullptr;
}

TEST(RedisWriteOps, PreviewApplyAndRevert) {
  auto client = OpenRedis();
  ASSERT_TRUE(client);
  Context ctx;
  ASSERT_TRUE(client->Pipeline(ctx, {{"FLUSHDB"}, {"HSET", "h", "f", "old"}}));
  // This write is rendered and not applied. Text masks the password argument of AUTH and leaves
  // the rest of the command readable.
  KvWrite write(db::RedisWriteRequest{"", {{"HSET", "h", "f", "new"}, {"AUTH", "u", "secret"}}});
  EXPECT_EQ(write.Text(*client), "HSET h f new\nAUTH u ***");

  // Two commands touch one key, which lets the revert below show how they are undone together.
  // HSET on an existing field replies 0 and PEXPIRE replies 1, hence "(integer) 1" at index 1.
  KvWrite edit(db::RedisWriteRequest{"", {{"HSET", "h", "f", "new"}, {"PEXPIRE", "h", "90000"}}});
  auto preview = edit.Preview(ctx, *client);
  ASSERT_TRUE(preview) << preview.error().Message();
  ASSERT_EQ(preview->statements.size(), 2u);
  db::Capture capture;
  ASSERT_TRUE(edit.Apply(ctx, *client, &preview->statements, capture));
  ASSERT_EQ(edit.Replies().size(), 2u);
  EXPECT_EQ(edit.Replies()[1].value, "(integer) 1");
  EXPECT_EQ(client->Do(ctx, {"HGET", "h", "f"})->text, "new");

  // The revert is built from the capture alone, and both commands collapse into one RESTORE of h.
  // REPLACE is needed because h still exists, and a TTL of 0 restores it without an expiry.
  KvRevert revert(capture.statements);
  EXPECT_EQ(revert.Text(*client), "RESTORE h 0 <captured-value> REPLACE");
  auto check = revert.Preview(ctx, *client);
  ASSERT_TRUE(check) << check.error().Message();
  EXPECT_TRUE(check->conflicts.empty());
  db::Capture undone;
  ASSERT_TRUE(revert.Apply(ctx, *client, nullptr, undone));
  EXPECT_EQ(client->Do(ctx, {"HGET", "h", "f"})->text, "old");
  // PTTL answers -1 for a key that exists without an expiry, so the 90000 ms set by PEXPIRE is
  // gone along with the new field value.
  EXPECT_EQ(client->Do(ctx, {"PTTL", "h"})->integer, -1);

  // A key edit the server rejects inside EXEC is a failure, not a save.
  KvWrite rejected(db::RedisWriteRequest{"", {{"LPUSH", "h", "x"}}});
  // h is a hash, so LPUSH fails on its type. EXEC itself can succeed while one reply is an error,
  // so Apply has to inspect the replies, and they stay readable after it fails.
  db::Capture failed;
  auto applied = rejected.Apply(ctx, *client, nullptr, failed);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().Message().starts_with("WRONGTYPE")) << applied.error().Message();
  EXPECT_FALSE(rejected.Replies()[0].error.empty());
}

TEST(RedisWriteOps, OtherKindsOfConnectionAreRefused) {
  auto sqlite = db::OpenSQLite(Context(), db::Config{.kind = "sqlite", .file_path = ":memory:"});
  ASSERT_TRUE(sqlite) << sqlite.error().Message();
  KvWrite write(db::RedisWriteRequest{"SET a 1", {}});
  EXPECT_EQ(write.Preview(Context(), **sqlite).error().Message(), "this connection isn't that kind of database");
  // Even an empty revert is refused, so having nothing to undo doesn't bypass the check on the
  // connection's kind.
  KvRevert revert({});
  db::Capture out;
  EXPECT_EQ(revert.Apply(Context(), **sqlite, nullptr, out).error().Message(),
            "this connection isn't that kind of database");
}

}  // namespace
}  // namespace brume::services
