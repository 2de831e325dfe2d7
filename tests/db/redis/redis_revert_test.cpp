// Reverting recorded Redis writes against a real redis-server.
#include "db/redis/redis_revert.h"

#include <gtest/gtest.h>

#include "support/servers.h"

namespace brume::db {
namespace {

using brume::testing::RedisServer;

// Sets no user or password, so those keep the defaults of Config. The database is the Redis
// database number written as text, such as "12".
Config ConfigOf(const RedisServer& server, std::string database) {
  Config cfg;
  cfg.kind = "redis";
  cfg.host = server.Host();
  cfg.port = server.Port();
  cfg.database = std::move(database);
  return cfg;
}

// Holds one client on database 12 of the shared server. That database is emptied before a test's
// writes, so a test must seed the keys it relies on.
class RedisRevertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = RedisClient::Open(ctx_, nullptr, ConfigOf(RedisServer::Shared(), "12"));
    ASSERT_TRUE(opened) << opened.error().Message();
    client_ = std::move(*opened);
    // FLUSHDB clears just the selected database, so keys left in 12 by an earlier test can't turn
    // an insert into an update here.
    ASSERT_TRUE(client_->Do(ctx_, {"FLUSHDB"}));
  }

  // Applies the script with capture and returns the recorded statements.
  std::vector<StatementChange> Write(const std::string& script) {
    // The script passes through twice: first with the flag true for a preview, then with false to
    // apply it, handing over the previewed statements. What gets returned is the capture of the
    // second pass, since that one describes the real write.
    auto preview = CaptureRedisWrite(ctx_, *client_, {script, {}}, true, {}, 0);
    EXPECT_FALSE(preview.error);
    auto applied = CaptureRedisWrite(ctx_, *client_, {script, {}}, false, preview.capture.statements, 0);
    EXPECT_FALSE(applied.error) << applied.error->Message();
    return applied.capture.statements;
  }

  // DUMP serialises a value without its time to live, so two equal dumps prove equal content and
  // the TTL has to be checked apart. A missing key and a failed call both give "(absent)".
  std::string Dump(const std::string& key) {
    auto r = client_->Do(ctx_, {"DUMP", key});
    return r && !r->IsNil() ? r->text : "(absent)";
  }

  Context ctx_;
  std::unique_ptr<RedisClient> client_;
};

TEST_F(RedisRevertTest, EveryTypeComesBackWithItsTTL) {
  ASSERT_TRUE(client_->Pipeline(ctx_, {{"SET", "s", "v"},
                                       {"HSET", "h", "f", "1"},
                                       {"RPUSH", "l", "a", "b"},
                                       {"SADD", "set", "m"},
                                       {"ZADD", "z", "1", "m"},
                                       {"XADD", "x", "1-1", "f", "v"},
                                       {"PEXPIRE", "h", "500000"},
                                       {"PEXPIRE", "z", "400000"}}));
  std::map<std::string, std::string> before;
  for (const char* k : {"s", "h", "l", "set", "z", "x"}) before[k] = Dump(k);
  // One change for each of the six seeded types plus one new key: seven statements on seven
  // different keys, so there is one revert entry per statement.
  auto recorded = Write("SET s changed\nHSET h f 2 g 3\nDEL l\nSREM set m\nZINCRBY z 5 m\nXADD x 2-1 n 1\nSET new 1");
  ASSERT_EQ(recorded.size(), 7u);
  // One line per key in byte order; the recorded TTL (less what passed before the capture).
  std::string text = RedisRevertText(recorded);
  // h had 500000 ms to live, so the captured value begins with 49 as long as less than ten seconds
  // passed before the capture. For z, 400000 becomes 39... in the same way.
  EXPECT_TRUE(text.starts_with("RESTORE h 49")) << text;
  // A TTL of 0 tells RESTORE to set no expiry, and REPLACE lets it overwrite a key that exists.
  // "s" sorts before "set" because a prefix comes first in byte order.
  EXPECT_NE(text.find("\nRESTORE l 0 <captured-value> REPLACE\nDEL new\nRESTORE s 0 <captured-value> REPLACE\n"
                      "RESTORE set 0 <captured-value> REPLACE\nRESTORE x 0 <captured-value> REPLACE\nRESTORE z 39"),
            std::string::npos)
      << text;
  auto check = CheckRedisRevert(ctx_, *client_, recorded);
  ASSERT_TRUE(check) << check.error().Message();
  EXPECT_TRUE(check->conflicts.empty());
  // The ops describe what the revert will do, not what the write did, and the indexes follow the
  // sorted keys h, l, new.
  EXPECT_EQ(check->statements[0].op, "update");  // h
  EXPECT_EQ(check->statements[1].op, "insert");  // l was deleted by the write
  EXPECT_EQ(check->statements[2].op, "delete");  // new did not exist

  auto reverted = ApplyRedisRevert(ctx_, *client_, recorded);
  ASSERT_TRUE(reverted) << reverted.error().Message();
  // Equal dumps show that the content came back. The TTLs are checked below, because a dump
  // doesn't hold them.
  for (const auto& [k, dump] : before) EXPECT_EQ(Dump(k), dump) << k;
  EXPECT_EQ(client_->Do(ctx_, {"EXISTS", "new"})->integer, 0);
  EXPECT_GT(client_->Do(ctx_, {"PTTL", "h"})->integer, 490000);
  // PTTL answers -1 for a key that exists without an expiry; a missing key would give -2.
  EXPECT_EQ(client_->Do(ctx_, {"PTTL", "s"})->integer, -1);
  EXPECT_EQ(reverted->results[2].command, "DELETE");

  // Reverting the revert puts back what the write left.
  auto again = ApplyRedisRevert(ctx_, *client_, reverted->statements);
  ASSERT_TRUE(again) << again.error().Message();
  // The revert returns statements of its own, in the form that Write returns, which is why it can
  // be undone by the same call.
  EXPECT_EQ(client_->Do(ctx_, {"GET", "s"})->text, "changed");
  EXPECT_EQ(client_->Do(ctx_, {"EXISTS", "l"})->integer, 0);
}

TEST_F(RedisRevertTest, ConflictsAndStaleApply) {
  auto recorded = Write("SET a 1\nSET a 2\nSET b x\nSET c y");
  auto plans = BuildRedisRevertPlans(recorded);
  ASSERT_TRUE(plans);
  // Four statements give three plans because both writes to a are merged: the state before comes
  // from the first SET and the state after from the last, "2".
  ASSERT_EQ(plans->size(), 3u);
  EXPECT_FALSE((*plans)[0].before_dump);  // a before the first SET
  EXPECT_EQ((*plans)[0].after_map->at("value"), "2");
  // Three kinds of interference after the write: a gets another value, b disappears and c gains
  // just an expiry.
  ASSERT_TRUE(client_->Pipeline(ctx_, {{"SET", "a", "other"}, {"DEL", "b"}, {"PEXPIRE", "c", "100000"}}));
  auto check = CheckRedisRevert(ctx_, *client_, recorded);
  ASSERT_TRUE(check);
  ASSERT_EQ(check->conflicts.size(), 2u);  // a TTL change alone is no conflict
  EXPECT_EQ(check->conflicts[0].table, "a");
  EXPECT_EQ(check->conflicts[0].expected->at("value"), "2");
  EXPECT_EQ(check->conflicts[0].current->at("value"), "other");
  // b was deleted in the meantime, so the conflict has no current value to show.
  EXPECT_FALSE(check->conflicts[1].current);
  auto applied = ApplyRedisRevert(ctx_, *client_, recorded);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().Message().starts_with("brume:stale-preview"));
  // The stale revert was refused before it touched a, so the later value "other" survives.
  EXPECT_EQ(client_->Do(ctx_, {"GET", "a"})->text, "other");
}

TEST_F(RedisRevertTest, OtherDatabasesAreNotCapturedAsThisOne) {
  // SELECT changes the state of the connection, so the pipeline has to end on 12 again. Flushing
  // 11 also matters for MOVE, which does nothing when the key already exists in the target.
  ASSERT_TRUE(client_->Pipeline(ctx_, {{"SET", "src", "v"},
                                       {"SET", "k", "x"},
                                       {"SELECT", "11"},
                                       {"FLUSHDB"},
                                       {"SET", "dst", "old"},
                                       {"SELECT", "12"}}));
  for (const char* script : {"COPY src dst DB 11 REPLACE", "MOVE k 11"}) {
    SCOPED_TRACE(script);
    auto preview = CaptureRedisWrite(ctx_, *client_, {script, {}}, true, {}, 0);
    ASSERT_FALSE(preview.error) << preview.error->Message();
    ASSERT_EQ(preview.capture.statements.size(), 1u);
    const StatementChange& s = preview.capture.statements[0];
    EXPECT_FALSE(s.undoable);
    EXPECT_EQ(s.op, "other");
    EXPECT_EQ(s.reason, std::string(script).starts_with("MOVE")
                            ? "MOVE writes to another database, so it can't be undone"
                            : "COPY into another database can't be undone");
    // A change that can't be undone is still applied without an error; the flag must survive from
    // the preview into the applied capture.
    auto applied = CaptureRedisWrite(ctx_, *client_, {script, {}}, false, preview.capture.statements, 0);
    ASSERT_FALSE(applied.error) << applied.error->Message();
    EXPECT_FALSE(applied.capture.statements.at(0).undoable);
  }
  // COPY inside this database stays capturable.
  auto same = CaptureRedisWrite(ctx_, *client_, {"COPY src src2", {}}, true, {}, 0);
  ASSERT_FALSE(same.error);
  EXPECT_TRUE(same.capture.statements.at(0).undoable);
}

TEST_F(RedisRevertTest, TTLChangedSinceTheWriteIsNoted) {
  auto recorded = Write("SET k v");
  ASSERT_TRUE(client_->Do(ctx_, {"EXPIRE", "k", "500"}));
  auto check = CheckRedisRevert(ctx_, *client_, recorded);
  ASSERT_TRUE(check) << check.error().Message();
  EXPECT_TRUE(check->conflicts.empty());
  ASSERT_EQ(check->statements.size(), 1u);
  // The statement stays undoable although it has a reason, so a reason alone doesn't mean that the
  // change is refused.
  EXPECT_TRUE(check->statements[0].undoable);
  // 500 seconds are 8 minutes 20 seconds. Comparing only up to "8m" leaves some 20 seconds for a
  // slow run.
  EXPECT_TRUE(check->statements[0].reason.starts_with("The key's time to live changed after the write (now 8m"))
      << check->statements[0].reason;
  EXPECT_TRUE(check->statements[0].reason.ends_with("the revert restores it as it was before the write (absent)"))
      << check->statements[0].reason;
  // Without a change of TTL there is nothing to say.
  ASSERT_TRUE(client_->Do(ctx_, {"PERSIST", "k"}));
  check = CheckRedisRevert(ctx_, *client_, recorded);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->statements[0].reason, "");
}

TEST_F(RedisRevertTest, RefusedChanges) {
  // One statement is repaired step by step so that the next check is reached: first the undoable
  // flag, then the key name, then the restore payload.
  StatementChange s;
  s.undoable = false;
  EXPECT_EQ(BuildRedisRevertPlans({s}).error().Message(), "this change can't be undone");
  s.undoable = true;
  s.rows.push_back(RowChange{RowMap{}, std::nullopt, std::nullopt, "{}"});
  EXPECT_EQ(BuildRedisRevertPlans({s}).error().Message(), "recorded change is missing key name");
  s.rows[0] = RowChange{RowMap{{"key", "k"}}, std::nullopt, std::nullopt, ""};
  EXPECT_EQ(BuildRedisRevertPlans({s}).error().Message(), "restore data for \"k\": missing restore payload");
  // The text form has no error to return, so data that the plan builder refuses gives an empty
  // string.
  EXPECT_EQ(RedisRevertText({s}), "");
}

// A key whose previous value could not be dumped is never treated as absent: its statement
// is not undoable, so no revert can delete it.
TEST(RedisRevertDumpRefused, NotUndoable) {
  // Renaming a command to an empty name disables it in Redis. This needs a server of its own,
  // since the other tests use DUMP on the shared one.
  auto server = RedisServer::Start({.args = {"--rename-command", "DUMP", ""}});
  ASSERT_TRUE(server) << server.error().Message();
  Context ctx;
  auto client = RedisClient::Open(ctx, nullptr, ConfigOf(**server, "0"));
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->Do(ctx, {"SET", "k", "precious"}));
  auto preview = CaptureRedisWrite(ctx, **client, {"SET k new", {}}, true, {}, 0);
  ASSERT_FALSE(preview.error);
  ASSERT_EQ(preview.capture.statements.size(), 1u);
  EXPECT_FALSE(preview.capture.statements[0].undoable);
  EXPECT_EQ(preview.capture.statements[0].reason, "The key's previous value couldn't be saved, so it can't be undone");
  auto applied = CaptureRedisWrite(ctx, **client, {"SET k new", {}}, false, preview.capture.statements, 0);
  ASSERT_FALSE(applied.error) << applied.error->Message();
  EXPECT_FALSE(applied.capture.statements[0].undoable);
  EXPECT_EQ(BuildRedisRevertPlans(applied.capture.statements).error().Message(), "this change can't be undone");
}

}  // namespace
}  // namespace brume::db
