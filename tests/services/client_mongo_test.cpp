// The document service methods through the bridge against the MongoDB test peer: shell runs
// that read, whole-collection writes that wait for confirmation, writes that need a review on
// reviewed connections, grid commits, and failures reported as failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "mongosh/format.h"
#include "services/write_fixture.h"
#include "support/tcp_table.h"

namespace brume::servicestest {
namespace {

using brume::testing::MongoServer;

// Runs shell scripts and document change sets through the service and checks their answers, the
// stored data and the change records. Each test gets its own database with two users, and opens
// its connection when it first needs one. Reads run at once; a delete of a whole collection comes
// back as a question until it is sent again as confirmed. On a connection set to confirm, writes
// go through PreviewDocWrite and then ApplyWrite. The cancel test starts a server of its own,
// because it has to pause it.
class MongoMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is shared between tests, so the counter gives each one a new database name;
    // otherwise the fixed _id values 1 and 2 would collide on the second insert.
    db_ = "methods_" + std::to_string(++count_);
    auto r = MongoServer::Shared().Command(
        db_,
        R"({"insert": "users", "documents": [{"_id": 1, "name": "Ada", "x": 1}, {"_id": 2, "name": "Grace", "x": 1}]})");
    ASSERT_TRUE(r) << r.error().Message();
    cfg_.kind = "mongodb";
    cfg_.host = MongoServer::Shared().Host();
    cfg_.port = MongoServer::Shared().Port();
    cfg_.database = db_;
    // Keeps the client on this one host instead of discovering and following the members of a
    // replica set.
    cfg_.params = "directConnection=true";
  }
  // With confirmed false, a script that would write to a whole collection is not run but reported
  // in fullTable; true lets it run.
  Result<Json> Shell(const std::string& key, const std::string& script, bool confirmed) {
    return root_.Call("RunShellChecked", {key, db_, script, confirmed});
  }
  // Counts over the open connection even when the test itself uses another one. The value arrives
  // as text, and -1 after a failure can match no expected count.
  int64_t Count() {
    auto r = root_.Call("RunShell", {OpenKey(), db_, "db.users.countDocuments()"});
    EXPECT_TRUE(r) << r.error().Message();
    return r ? std::stoll((*r)["results"][0]["value"].get<std::string>()) : -1;
  }
  // Opened on the first call and reused after that, so every later step of a test shares one
  // session.
  const std::string& OpenKey() {
    if (open_.empty()) open_ = root_.Open(cfg_, "local", "open", "docs-open");
    return open_;
  }

  static inline int count_ = 0;
  WriteRoot root_;
  db::Config cfg_;
  std::string db_;
  std::string open_;
};

// Bytes sent to the server at port that it has not read yet: a request waiting on it.
int64_t UnreadAt(int port) {
  int64_t unread = 0;
  for (const auto& s : brume::testing::TcpSockets()) {
    // Matching on the local port picks the server's end of each connection, where bytes pile up
    // while its process is stopped.
    if (s.state == brume::testing::kTcpEstablished && s.local_port == port) unread += s.unread;
  }
  return unread;
}

TEST_F(MongoMethods, ACancelledScriptStopsAtTheCancel) {
  // A server of its own, since stopping the shared one would hang every other user of it.
  auto server = MongoServer::Start({.standalone = true});
  ASSERT_TRUE(server) << server.error().Message();
  db::Config cfg = cfg_;
  cfg.port = (*server)->Port();
  const std::string key = root_.Open(cfg, "local", "open", "paused");
  // One run before the pause, so the session is known to work and the script does not begin with a
  // first connection.
  ASSERT_TRUE(Shell(key, "db.users.find()", false));
  std::string script;
  // Every line is the same cheap read, so a script that ignored the cancel would give itself away
  // by its number of results.
  for (size_t i = 0; i < mongosh::kMaxStatements; i++) script += "db.users.find({ _id: 1 })\n";
  // The server paused, the script waits on its first statement when it is cancelled.
  ASSERT_EQ(::kill((*server)->Pid(), SIGSTOP), 0);
  // Started without waiting, as no answer can come while the server is stopped.
  int id = root_.Start("RunShellChecked", {key, db_, script, false});
  // Polls every 10 ms, up to 12000 times or about two minutes. Cancelling before any bytes are
  // waiting could stop the script before it had sent its first request.
  for (int i = 0; i < 12000 && UnreadAt(cfg.port) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // An EXPECT and not an ASSERT: leaving the test here would skip the SIGCONT below and leave the
  // server stopped.
  EXPECT_GT(UnreadAt(cfg.port), 0) << "the script never reached the server";
  root_.Cancel(id);
  ASSERT_EQ(::kill((*server)->Pid(), SIGCONT), 0);
  auto answer = root_.Answer(id);
  // The cancelled call may also end in an error, which passes. If it does answer, at most two
  // statements may have finished.
  if (answer) {
    EXPECT_LE((*answer)["results"].size(), 2u) << "the script ran on after the cancel";
  }
}

TEST_F(MongoMethods, ReadsRunDirectly) {
  auto r = Shell(OpenKey(), "db.users.find().sort({ _id: -1 })\ndb.users.find({ name: 'Ada' })", false);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ((*r)["results"].size(), 2u);
  EXPECT_EQ((*r)["results"][0]["page"]["rows"].size(), 2u);
  // Reads leave no change record, so the id is 0, and fullTable is null because there was nothing
  // to confirm.
  EXPECT_EQ((*r)["entryId"], 0);
  EXPECT_TRUE((*r)["fullTable"].is_null());
  root_.Client().WaitBackground();
  auto history = root_.Call("ListHistory", {"", 10});
  ASSERT_TRUE(history);
  ASSERT_FALSE(history->empty());
  // The finds return 2 rows and 1 row; the entry holds the 1 of the last find, not the sum of 3.
  EXPECT_EQ((*history)[0]["rowCount"], 1);

  // A syntax error on the second line fails the whole call, so the valid first find gives no
  // result either.
  auto bad = Shell(OpenKey(), "db.users.find()\ndb.users.find({ a: })", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "line 2: unexpected '}'");
  auto reads =
      root_.Call("PreviewDocWrite", {OpenKey(), db_, Json{{"script", "db.users.find()"}, {"changeSet", nullptr}}});
  ASSERT_FALSE(reads);
  EXPECT_EQ(reads.error().Message(), "this script doesn't change any data");
}

TEST_F(MongoMethods, ScriptsWithAWriteAnswerEveryStatementInOrder) {
  // Each line is one statement and must have its own result at the same index. Both users start
  // with x at 1, so the aggregate before the update finds two and the count after it finds one.
  auto r = Shell(OpenKey(),
                 "db.users.countDocuments()\ndb.users.find({ name: 'Ada' })\ndb.users.distinct('name')\n"
                 "db.users.aggregate([{ $match: { x: 1 } }])\ndb.users.updateOne({ _id: 1 }, { $set: { x: 2 } })\n"
                 "db.users.countDocuments({ x: 2 })",
                 false);
  ASSERT_TRUE(r) << r.error().Message();
  const Json& results = (*r)["results"];
  ASSERT_EQ(results.size(), 6u) << results.dump();
  EXPECT_EQ(results[0]["value"], "2");
  EXPECT_EQ(results[1]["page"]["rows"].size(), 1u);
  EXPECT_NE(results[2]["value"].get<std::string>().find("Grace"), std::string::npos) << results[2].dump();
  EXPECT_EQ(results[3]["page"]["rows"].size(), 2u);
  EXPECT_EQ(results[4]["rowsAffected"], 1);
  EXPECT_TRUE(results[4]["statement"].get<std::string>().starts_with("db.users.updateOne")) << results[4].dump();
  EXPECT_EQ(results[5]["value"], "1") << "a read after the write sees it";
  EXPECT_NE((*r)["entryId"], 0);
}

TEST_F(MongoMethods, WholeCollectionWritesWaitForConfirmation) {
  // The question covers the whole script: even the harmless find is held back, so results is null
  // and both users remain.
  auto asked = Shell(OpenKey(), "db.users.find()\ndb.users.deleteMany({})", false);
  ASSERT_TRUE(asked) << asked.error().Message();
  ASSERT_EQ((*asked)["fullTable"].size(), 1u);
  EXPECT_EQ((*asked)["fullTable"][0],
            (Json{{"op", "delete"}, {"table", "users"}, {"statement", "db.users.deleteMany({})"}}));
  EXPECT_TRUE((*asked)["results"].is_null());
  EXPECT_EQ(Count(), 2);

  auto done = Shell(OpenKey(), "db.users.find()\ndb.users.deleteMany({})", true);
  ASSERT_TRUE(done) << done.error().Message();
  // The find before the delete answers too, with what it found before the delete.
  ASSERT_EQ((*done)["results"].size(), 2u);
  EXPECT_EQ((*done)["results"][0]["page"]["rows"].size(), 2u);
  EXPECT_EQ((*done)["results"][1]["rowsAffected"], 2);
  EXPECT_GT((*done)["entryId"].get<int64_t>(), 0);
  EXPECT_EQ(Count(), 0);
}

TEST_F(MongoMethods, ReviewedConnectionsNeedAPreview) {
  std::string key = root_.Open(cfg_, "staging", "confirm", "docs-confirm");
  auto refused = Shell(key, "db.users.deleteMany({})", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("brume:needs-preview")) << refused.error().Message();

  // The update names its document by the canonical text of an Int32 and gives the new value as
  // text with a type, while the insert is written in shell syntax. Null lists mean no changes of
  // that kind.
  Json changes{{"collection", "users"},
               {"updates", Json::array({Json{{"id", mongosh::Canonical(mongosh::Value::Int32(1))},
                                             {"set", Json{{"x", Json{{"text", "5"}, {"type", "int"}}}}}}})},
               {"inserts", Json::array({"{ _id: 3, name: 'Linus' }"})},
               {"deletes", nullptr},
               {"restores", nullptr}};
  auto commit = root_.Call("CommitDocChanges", {key, db_, changes});
  ASSERT_FALSE(commit);
  EXPECT_TRUE(commit.error().Message().starts_with("brume:needs-preview"));
  auto preview = root_.Call("PreviewDocWrite", {key, db_, Json{{"script", ""}, {"changeSet", changes}}});
  ASSERT_TRUE(preview) << preview.error().Message();
  // One update and one insert make two statements.
  ASSERT_EQ((*preview)["statements"].size(), 2u);
  // Only the preview's id is sent, not the changes, so the preview has to come first.
  auto applied = root_.Call("ApplyWrite", {(*preview)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  // Two seeded users plus the insert; the refused deleteMany and the refused commit left nothing
  // behind.
  EXPECT_EQ(Count(), 3);
  auto changes_list = root_.Call("ListChanges", {key, 10});
  ASSERT_TRUE(changes_list);
  EXPECT_EQ((*changes_list)[0]["source"], "grid");
}

TEST_F(MongoMethods, FailedWritesAreNotSaved) {
  // The shell shows the failure in its result, with what the transaction did.
  auto shell = Shell(OpenKey(), "db.users.insertOne({ _id: 9 })\ndb.users.insertOne({ _id: 1 })", false);
  ASSERT_TRUE(shell) << shell.error().Message();
  ASSERT_EQ((*shell)["results"].size(), 2u);
  std::string error = (*shell)["results"][1]["error"];
  EXPECT_TRUE(error.starts_with("E11000")) << error;
  EXPECT_TRUE(error.ends_with("Nothing was changed: the script runs in one transaction, which was rolled back."));
  // Still 2 and not 3, so the insert of _id 9 was undone along with the failure.
  EXPECT_EQ(Count(), 2);

  // A grid commit that fails is an error of the call, never "Saved".
  Json changes{{"collection", "users"}, {"inserts", Json::array({"{ _id: 2, name: 'again' }"})}};
  auto commit = root_.Call("CommitDocChanges", {OpenKey(), db_, changes});
  ASSERT_FALSE(commit);
  EXPECT_TRUE(commit.error().Message().starts_with("E11000")) << commit.error().Message();
  // The failed commit still leaves a change record, marked as failed.
  auto changes_list = root_.Call("ListChanges", {OpenKey(), 10});
  ASSERT_TRUE(changes_list);
  EXPECT_EQ((*changes_list)[0]["status"], "failed");
}

}  // namespace
}  // namespace brume::servicestest
