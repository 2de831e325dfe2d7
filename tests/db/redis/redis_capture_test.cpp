// Capture of Redis writes against a real redis-server: previews, watched applies, stale
// previews, failures inside EXEC and masked secrets.
#include "db/redis/redis_capture.h"

#include <gtest/gtest.h>

#include "support/servers.h"

namespace brume::db {
namespace {

using brume::testing::RedisServer;

// Runs command scripts through CaptureRedisWrite on a live server and checks both what it reports
// and what the server holds afterwards. SetUp opens a client on one database and flushes it, so a
// fixture test starts without keys, and Preview and Apply differ only in the preview flag and in
// the earlier statements they hand over. The usual path is to seed keys directly, preview a
// script, pass the captured statements to Apply, then read the keys back. The last test stands
// outside the fixture and covers the text forms of TTLs and restore payloads.
class RedisCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config cfg;
    cfg.kind = "redis";
    cfg.host = RedisServer::Shared().Host();
    cfg.port = RedisServer::Shared().Port();
    // FLUSHDB empties only the selected database, so 11 keeps it off the databases the client
    // tests use on the same shared server.
    cfg.database = "11";
    auto opened = RedisClient::Open(ctx_, nullptr, cfg);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a null
    // client_.
    ASSERT_TRUE(opened) << opened.error().Message();
    client_ = std::move(*opened);
    ASSERT_TRUE(client_->Do(ctx_, {"FLUSHDB"}));
  }

  RedisCaptureOutcome Preview(const std::string& script) {
    return CaptureRedisWrite(ctx_, *client_, {script, {}}, true, {}, 0);
  }
  // previewed carries the state seen at preview time, and the apply stops if a key has changed
  // since. Tests that pass {} apply without a preview to hold the script to.
  RedisCaptureOutcome Apply(const std::string& script, const std::vector<StatementChange>& previewed) {
    return CaptureRedisWrite(ctx_, *client_, {script, {}}, false, previewed, 0);
  }

  Context ctx_;
  std::unique_ptr<RedisClient> client_;
};

TEST_F(RedisCaptureTest, PreviewPlansOnlyWrites) {
  EXPECT_TRUE(Preview("GET a\nTTL a").capture.statements.empty());
  auto insert = Preview("GET a\nSET k v");
  ASSERT_FALSE(insert.error);
  // The GET is left out, so SET is statement 0 although it is the script's second command.
  ASSERT_EQ(insert.capture.statements.size(), 1u);
  const auto& s = insert.capture.statements[0];
  EXPECT_EQ(s.sql, "SET k v");
  EXPECT_EQ(s.op, "insert");
  EXPECT_EQ(s.table, "k");
  EXPECT_TRUE(s.undoable);
  EXPECT_FALSE(s.after_pending);  // a plain SET says its new value
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_FALSE(s.rows[0].before);
  EXPECT_EQ(s.rows[0].after->at("value"), "v");
  // -2 is what PTTL reports for a missing key. Neither dump appears, as k had no value before and
  // the preview has written none.
  EXPECT_EQ(s.rows[0].restore, "{\"beforePttl\":-2,\"afterPttl\":0}");
  EXPECT_TRUE(Preview("LPUSH q a").capture.statements[0].after_pending);
  EXPECT_FALSE(client_->Do(ctx_, {"EXISTS", "k"})->integer);  // a preview writes nothing

  ASSERT_TRUE(client_->Pipeline(ctx_, {{"SET", "a", "1"}, {"SET", "b", "2"}}));
  auto del = Preview("DEL a b");
  const auto& d = del.capture.statements[0];
  EXPECT_EQ(d.op, "delete");
  // One command gives one statement however many keys it touches. With several keys the table
  // field holds their count instead of a name, and the rows hold one image for each key.
  EXPECT_EQ(d.table, "2 keys");
  EXPECT_EQ(d.rowsAffected, 2);
  EXPECT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[0].before->at("value"), "1");
  EXPECT_EQ(d.rows[0].before->at("ttl"), "no expiry");

  auto flush = Preview("FLUSHDB");
  // FLUSHDB names no key whose image could be taken, so it is captured as plain, aimed at the
  // server as a whole, with a reason why undo isn't offered.
  EXPECT_TRUE(flush.capture.plain);
  EXPECT_EQ(flush.capture.statements[0].op, "other");
  EXPECT_EQ(flush.capture.statements[0].table, "server");
  EXPECT_FALSE(flush.capture.statements[0].undoable);
  EXPECT_EQ(flush.capture.statements[0].reason, "Flushing a database can't be undone");

  // A blocking command fails the whole script, even when an ordinary write stands before it.
  auto blocked = Preview("SET a 1\nBLPOP q 0");
  ASSERT_TRUE(blocked.error);
  EXPECT_EQ(blocked.error->Message(), "Blocking commands aren't supported in the console");
}

TEST_F(RedisCaptureTest, WatchedApplyRecordsBeforeAndAfter) {
  // h exists beforehand and s doesn't, so one script covers both an update and an insert. The
  // expiry is there to check that the payload records TTLs.
  ASSERT_TRUE(client_->Pipeline(ctx_, {{"HSET", "h", "f", "old"}, {"PEXPIRE", "h", "600000"}}));
  auto preview = Preview("HSET h f new\nSET s v");
  ASSERT_FALSE(preview.error);
  EXPECT_EQ(preview.capture.statements[0].op, "update");
  auto applied = Apply("HSET h f new\nSET s v", preview.capture.statements);
  ASSERT_FALSE(applied.error) << applied.error->Message();
  ASSERT_EQ(applied.capture.statements.size(), 2u);
  const auto& s = applied.capture.statements[0];
  EXPECT_TRUE(s.undoable);
  EXPECT_FALSE(s.after_pending);
  // A hash edit shows the fields it changed, before and after.
  EXPECT_EQ(*s.rows[0].before, (RowMap{{"f", "old"}}));
  EXPECT_EQ(*s.rows[0].after, (RowMap{{"f", "new"}}));
  EXPECT_EQ(applied.capture.statements[1].rows[0].after->at("value"), "v");
  auto payload = DecodeRestore(s.rows[0].restore);
  ASSERT_TRUE(payload);
  // h exists on both sides of the write, so the payload holds a dump for each.
  EXPECT_TRUE(payload->before_dump && payload->after_dump);
  // HSET leaves a key's expiry alone, so both TTLs stay just under 600000. The margin of 10000 ms
  // allows for the time the test takes.
  EXPECT_GT(payload->before_pttl, 590000);
  EXPECT_GT(payload->after_pttl, 590000);
  // HSET replies with the number of fields it added, and f was already there, so the reply is 0
  // though the value changed.
  EXPECT_EQ(applied.replies[0].value, "(integer) 0");
  EXPECT_EQ(applied.replies[1].value, "OK");
  EXPECT_EQ(applied.capture.results[1].command, "SET");
  EXPECT_FALSE(applied.capture.partial);
  EXPECT_EQ(client_->Do(ctx_, {"HGET", "h", "f"})->text, "new");
}

// The review of a hash command names the fields it writes, their values before and, where the
// command says them, after: the rest of the hash is left out.
TEST_F(RedisCaptureTest, HashEditsPreviewTheirFields) {
  // No case names the field other, so an image that held the whole hash would fail the exact
  // comparisons below.
  ASSERT_TRUE(
      client_->Pipeline(ctx_, {{"HSET", "h", "name", "Ada", "born", "1815", "n", "4", "x", "1.5", "other", "o"}}));
  struct Case {
    std::string script;
    RowMap before;
    std::optional<RowMap> after;  // nullopt: known only once applied
  };
  // A nullopt value marks a field that is absent on that side: new before its HSET, born after its
  // HDEL. HSETNX leaves name as Ada because the field exists. HINCRBY is worked out in the
  // preview, 4 + 3 = 7, while HINCRBYFLOAT is left for the server.
  const std::vector<Case> cases = {
      {"HSET h name \"Ada Lovelace\" new yes",
       {{"name", "Ada"}, {"new", std::nullopt}},
       RowMap{{"name", "Ada Lovelace"}, {"new", "yes"}}},
      {"HDEL h born", {{"born", "1815"}}, RowMap{{"born", std::nullopt}}},
      {"HSETNX h name Grace", {{"name", "Ada"}}, RowMap{{"name", "Ada"}}},
      {"HINCRBY h n 3", {{"n", "4"}}, RowMap{{"n", "7"}}},
      {"HINCRBYFLOAT h x 1", {{"x", "1.5"}}, std::nullopt},
  };
  // Previews write nothing, so each case sees the hash as seeded and the order of cases doesn't
  // matter.
  for (const Case& c : cases) {
    auto preview = Preview(c.script);
    ASSERT_FALSE(preview.error) << c.script;
    const auto& s = preview.capture.statements.at(0);
    EXPECT_EQ(s.op, "update") << c.script;
    EXPECT_EQ(*s.rows.at(0).before, c.before) << c.script;
    EXPECT_EQ(s.after_pending, !c.after) << c.script;
    if (c.after) {
      EXPECT_EQ(*s.rows[0].after, *c.after) << c.script;
    }
  }
  // Applied, the after-image is what the server holds.
  auto applied = Apply("HINCRBYFLOAT h x 1", {});
  ASSERT_FALSE(applied.error) << applied.error->Message();
  EXPECT_EQ(*applied.capture.statements[0].rows[0].after, (RowMap{{"x", "2.5"}}));
  // A new hash has no before-image.
  auto fresh = Preview("HSET made f v");
  EXPECT_EQ(fresh.capture.statements[0].op, "insert");
  EXPECT_FALSE(fresh.capture.statements[0].rows[0].before);
  EXPECT_EQ(*fresh.capture.statements[0].rows[0].after, (RowMap{{"f", "v"}}));
}

// The key editors' list-item, expiry, rename and delete reviews show the key before and after,
// as a hash-field edit does; an applied script gives each command its own images.
TEST_F(RedisCaptureTest, KeyEditsPreviewBeforeAndAfter) {
  ASSERT_TRUE(client_->Pipeline(
      ctx_, {{"RPUSH", "l", "a", "b", "c"}, {"SET", "s", "v"}, {"SET", "t", "w"}, {"PEXPIRE", "t", "600000"}}));
  struct Case {
    std::string script;
    std::string key;
    std::optional<RowMap> before;  // only the columns named are compared
    std::optional<RowMap> after;
  };
  // EXPIRE s 90 reads as 1m 30s. RENAME is listed twice because it yields a row for each key: s
  // loses its image and s2 gains one. In the last script INCR starts from the 42 that the SET
  // before it would write, so its images are 42 and 43 although n isn't on the server.
  const std::vector<Case> cases = {
      {"LSET l 1 B", "l", RowMap{{"[1]", "b"}}, RowMap{{"[1]", "B"}}},
      {"EXPIRE s 90", "s", RowMap{{"ttl", "no expiry"}, {"value", "v"}}, RowMap{{"ttl", "1m 30s"}, {"value", "v"}}},
      {"PERSIST t", "t", RowMap{{"value", "w"}}, RowMap{{"ttl", "no expiry"}, {"value", "w"}}},
      {"RENAME s s2", "s", RowMap{{"value", "v"}}, std::nullopt},
      {"RENAME s s2", "s2", std::nullopt, RowMap{{"type", "string"}, {"value", "v"}}},
      {"DEL s", "s", RowMap{{"type", "string"}, {"value", "v"}}, std::nullopt},
      {"SET n 42\nINCR n", "n", RowMap{{"value", "42"}}, RowMap{{"value", "43"}}},
  };
  // A nullopt want demands that there be no image at all. Otherwise the wanted columns must match
  // and further ones are ignored, which lets PERSIST t leave out the remaining TTL, a value that
  // varies from run to run.
  auto subset = [](const std::optional<RowMap>& image, const std::optional<RowMap>& want) {
    if (!want) return !image.has_value();
    if (!image) return false;
    for (const auto& [column, value] : *want) {
      auto it = image->find(column);
      if (it == image->end() || it->second != value) return false;
    }
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " / " + c.key);
    auto preview = Preview(c.script);
    ASSERT_FALSE(preview.error) << preview.error->Message();
    // The last statement is the one under test; in the two-command script the SET only prepares
    // the value.
    const auto& s = preview.capture.statements.back();
    EXPECT_FALSE(s.after_pending);
    const RowChange* row = nullptr;
    // Rows are found by key, so the test doesn't depend on the order in which RENAME lists its two
    // keys.
    for (const auto& r : s.rows) {
      if (r.key.at("key") == c.key) row = &r;
    }
    ASSERT_TRUE(row);
    EXPECT_TRUE(subset(row->before, c.before)) << (row->before ? row->before->size() : 0);
    EXPECT_TRUE(subset(row->after, c.after));
  }

  // Applied, every command has the images around it, not the script's end state twice.
  auto applied = Apply("SET wd2:new 42\nINCR wd2:new", {});
  ASSERT_FALSE(applied.error) << applied.error->Message();
  ASSERT_EQ(applied.capture.statements.size(), 2u);
  const auto& set = applied.capture.statements[0];
  const auto& incr = applied.capture.statements[1];
  EXPECT_EQ(set.op, "insert");
  EXPECT_FALSE(set.rows[0].before);
  EXPECT_EQ(set.rows[0].after->at("value"), "42");
  EXPECT_EQ(incr.op, "update");
  EXPECT_EQ(incr.rows[0].before->at("value"), "42");
  EXPECT_EQ(incr.rows[0].after->at("value"), "43");
  // Each write's reply is there as the server gave it.
  ASSERT_EQ(applied.capture.results.size(), 2u);
  // The reply text sits in the first column of the first row.
  ASSERT_TRUE(applied.capture.results[1].hasRows);
  EXPECT_EQ(applied.capture.results[1].rows.at(0).at(0), "(integer) 43");
  EXPECT_EQ(applied.capture.results[0].rows.at(0).at(0), "OK");

  // The item goes from a to A to AA, so the second statement's before-image has to equal the first
  // one's after-image.
  auto item = Apply("LSET l 0 A\nLSET l 0 AA", {});
  ASSERT_FALSE(item.error) << item.error->Message();
  EXPECT_EQ(*item.capture.statements[0].rows[0].before, (RowMap{{"[0]", "a"}}));
  EXPECT_EQ(*item.capture.statements[0].rows[0].after, (RowMap{{"[0]", "A"}}));
  EXPECT_EQ(*item.capture.statements[1].rows[0].before, (RowMap{{"[0]", "A"}}));
  EXPECT_EQ(*item.capture.statements[1].rows[0].after, (RowMap{{"[0]", "AA"}}));
}

TEST_F(RedisCaptureTest, StalePreviewWritesNothing) {
  ASSERT_TRUE(client_->Do(ctx_, {"SET", "k", "one"}));
  auto preview = Preview("SET k mine");
  // The write goes through the same client_ but outside any capture, so k no longer holds the
  // previewed value one.
  ASSERT_TRUE(client_->Do(ctx_, {"SET", "k", "theirs"}));  // another client
  auto applied = Apply("SET k mine", preview.capture.statements);
  ASSERT_TRUE(applied.error);
  EXPECT_TRUE(applied.error->Message().starts_with("brume:stale-preview")) << applied.error->Message();
  EXPECT_EQ(client_->Do(ctx_, {"GET", "k"})->text, "theirs");
}

// A command the server refuses inside EXEC is a failure, and the commands that did apply
// are recorded as a partial change.
TEST_F(RedisCaptureTest, ErrorInsideExecIsPartialFailure) {
  // Redis doesn't roll back when a command fails while EXEC runs. The SET makes a string of a,
  // LPUSH is then refused for the wrong type, and the SET stays in force.
  auto applied = Apply("SET a 1\nLPUSH a x", {});
  ASSERT_TRUE(applied.error);
  EXPECT_TRUE(applied.error->Message().starts_with("WRONGTYPE")) << applied.error->Message();
  EXPECT_TRUE(applied.capture.partial);
  // Only the command that applied is recorded; both results carry their outcome.
  ASSERT_EQ(applied.capture.statements.size(), 1u);
  EXPECT_EQ(applied.capture.statements[0].sql, "SET a 1");
  EXPECT_TRUE(applied.capture.statements[0].undoable);
  EXPECT_EQ(applied.capture.statements[0].rows[0].after->at("value"), "1");
  ASSERT_EQ(applied.capture.results.size(), 2u);
  EXPECT_FALSE(applied.capture.results[1].error.empty());
  EXPECT_EQ(applied.replies[1].value, "");
  EXPECT_FALSE(applied.replies[1].error.empty());

  auto queued = Apply("SET b 1\nSET", {});  // refused while queueing: nothing runs
  // A SET without arguments is rejected before EXEC, which discards the transaction, unlike the
  // type error above that shows only as the command runs.
  ASSERT_TRUE(queued.error);
  EXPECT_FALSE(client_->Do(ctx_, {"EXISTS", "b"})->integer);
}

TEST_F(RedisCaptureTest, UnwatchedAndMaskedSecrets) {
  auto applied = Apply("CONFIG SET masterauth hunter2\nCONFIG SET masterauth \"\"", {});
  ASSERT_FALSE(applied.error) << applied.error->Message();
  EXPECT_TRUE(applied.capture.plain);
  // The masked text has to appear in all three places that repeat the command: the statement, the
  // reply and the result.
  EXPECT_EQ(applied.capture.statements[0].sql, "CONFIG SET masterauth ***");
  EXPECT_EQ(applied.replies[0].command, "CONFIG SET masterauth ***");
  EXPECT_EQ(applied.capture.results[0].statement, "CONFIG SET masterauth ***");
  // Outer blanks are trimmed and the user name stays readable; only the password is masked.
  EXPECT_EQ(RedisRequestText({"  AUTH admin s3cret\nGET a  ", {}}), "AUTH admin ***\nGET a");
  // A request given as a command list is turned into text: command names go to upper case, the
  // empty command is dropped, and an argument with a space is quoted.
  EXPECT_EQ(RedisRequestText({"", {{"acl", "setuser", "u", ">pw"}, {}, {"set", "k", "a b"}}}),
            "ACL setuser u ***\nSET k \"a b\"");
}

TEST(RedisCaptureText, TTLAndRestore) {
  // At most two units are shown and the rest is cut, not rounded: 61500 ms is 1m 1.5s and reads 1m
  // 1s, and 7322000 ms is 2h 2m 2s and reads 2h 2m. A zero second unit stays, as in 1h 0m.
  const std::pair<int64_t, std::string> ttls[] = {{-2, "absent"},   {-1, "no expiry"},  {999, "999ms"},    {1000, "1s"},
                                                  {61500, "1m 1s"}, {3600000, "1h 0m"}, {7322000, "2h 2m"}};
  for (const auto& [ms, text] : ttls) EXPECT_EQ(FormatTTLDisplay(ms), text);
  // This payload describes a key that was deleted: it had a value and no expiry before, and is
  // absent after. The missing dump is left out of the JSON and comes back as nullopt.
  RedisRestorePayload p{"AAE=", -1, std::nullopt, -2};
  EXPECT_EQ(EncodeRestore(p), "{\"beforeDump\":\"AAE=\",\"beforePttl\":-1,\"afterPttl\":-2}");
  auto back = DecodeRestore(EncodeRestore(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->before_dump, "AAE=");
  EXPECT_FALSE(back->after_dump);
  EXPECT_EQ(DecodeRestore("").error().Message(), "missing restore payload");
}

}  // namespace
}  // namespace brume::db
