// The Redis methods of ClientService through the bridge, as the key browser, key tab and
// console call them, against a real redis-server: reads, console runs on both roads, key
// editor writes, the write review, history and SQL log (secrets masked).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "db/redis/redis_client.h"
#include "services/write_fixture.h"

namespace brume::servicestest {
namespace {

using brume::testing::RedisServer;

// Each test works on database 12 by two ways: root_ goes through the bridge under test, while
// other_ is a plain client that sets up keys and checks the outcome. Nothing is cleaned up after a
// test; the flush in SetUp is what gives the next one an empty database.
class ClientRedis : public ::testing::Test {
 protected:
  // The database is text, not a number, so that a test can also pass "" and see which index the
  // session then uses. Host and port come from the one shared server, so two clients differ only
  // by their database.
  static db::Config Config(std::string database) {
    db::Config cfg;
    cfg.kind = "redis";
    cfg.host = RedisServer::Shared().Host();
    cfg.port = RedisServer::Shared().Port();
    cfg.database = std::move(database);
    return cfg;
  }

  // The flush comes before the session is opened, so the session never sees keys of an earlier
  // test. A failed ASSERT here makes gtest skip the test body, so tests can use other_ and open_
  // without checking them.
  void SetUp() override {
    auto made = db::RedisClient::Open(Context(), nullptr, Config("12"));
    ASSERT_TRUE(made) << made.error().Message();
    other_ = std::move(*made);
    ASSERT_TRUE(other_->Do(Context(), {"FLUSHDB"}));
    // The mode "open" lets writes run at once. Tests of the review open a further connection with
    // "confirm" on the same database.
    open_ = root_.Open(Config("12"), "local", "open", "cache");
  }

  // A key's value read behind the session's back; "<nil>" when missing.
  std::string Get(const std::string& key) {
    // A failed read comes back as its message in angle brackets, so the caller's comparison fails
    // and shows the reason.
    auto r = other_->Do(Context(), {"GET", key});
    if (!r) return "<" + r.error().Message() + ">";
    return r->IsNil() ? "<nil>" : r->text;
  }

  // The script comes before the database here, unlike in the bridge call, so that the database can
  // be left out. Left empty, it means the session's own database.
  Result<Json> Run(const std::string& key, const std::string& script, const std::string& database = "") {
    return root_.Call("RunRedis", {key, database, script});
  }

  // History entries are written in the background, so listing them without the wait could miss the
  // latest ones. A failed list is recorded as a test failure and gives an empty vector, so a test
  // that expects no history cannot pass by it.
  std::vector<store::HistoryEntry> History() {
    root_.Client().WaitBackground();
    auto list = root_.Client().ListHistory(Context(), "", 100);
    EXPECT_TRUE(list) << list.error().Message();
    return list ? *list : std::vector<store::HistoryEntry>{};
  }

  // Commands sent here bypass the bridge and leave no history or change entry, which is why tests
  // can set up keys and still expect exact counts of entries.
  std::unique_ptr<db::RedisClient> other_;
  WriteRoot root_;
  // The id of the open connection, passed as the first argument of the bridge calls.
  std::string open_;
};

TEST_F(ClientRedis, ReadsForTheBrowserKeyTabAndCompletion) {
  // Two of the three keys match the pattern used below; "other" is there to tell the matches from
  // the total.
  ASSERT_TRUE(other_->Pipeline(
      Context(), {{"HSET", "user:1", "name", "Ada"}, {"SET", "user:2", "x", "PX", "90000"}, {"SET", "other", "y"}}));
  auto page = root_.Call("ScanRedisKeys", {open_, "", "user:*", 0, 200});
  ASSERT_TRUE(page) << page.error().Message();
  // SCAN gives cursor 0 once the walk is complete.
  EXPECT_EQ((*page)["cursor"], 0);
  // The total counts the whole database, "other" included, and not just the two matches.
  EXPECT_EQ((*page)["total"], 3);
  ASSERT_EQ((*page)["keys"].size(), 2u);
  // SCAN promises no order, so the keys are told apart by name and not by position.
  for (const Json& k : (*page)["keys"]) {
    if (k["key"] == "user:1") {
      EXPECT_EQ(k["type"], "hash");
    } else {
      // The TTL was set to 90000 ms and is already counting down; the lower bound leaves ten
      // seconds for a slow run.
      EXPECT_GT(k["ttlMs"].get<int64_t>(), 80000);
    }
  }

  auto detail = root_.Call("GetRedisKey", {open_, "12", "user:1"});
  ASSERT_TRUE(detail) << detail.error().Message();
  EXPECT_EQ((*detail)["type"], "hash");
  EXPECT_EQ((*detail)["hash"], Json::parse(R"([{"key":"name","value":"Ada"}])"));
  // Only the field for the key's own type is filled; the one for lists stays null.
  EXPECT_TRUE((*detail)["list"].is_null());
  // As with PTTL, -1 means that the key exists and has no expiry.
  EXPECT_EQ((*detail)["ttlMs"], -1);

  auto docs = root_.Call("GetRedisCommands", {open_, ""});
  ASSERT_TRUE(docs) << docs.error().Message();
  bool has_hset = false;
  for (const Json& d : *docs) has_hset = has_hset || d["name"] == "HSET";
  EXPECT_TRUE(has_hset);

  EXPECT_EQ(root_.Call("GetRedisKey", {"conn:missing", "", "k"}).error().Message(), "not connected");
}

TEST_F(ClientRedis, ConsoleReadsAndTheirLog) {
  ASSERT_TRUE(other_->Do(Context(), {"SET", "a", "1"}));
  auto comments = Run(open_, "# nothing\n// here\n");
  ASSERT_TRUE(comments) << comments.error().Message();
  // A script of nothing but comments succeeds with null results, not an empty array, and leaves no
  // history entry.
  EXPECT_TRUE((*comments)["results"].is_null());
  EXPECT_EQ((*comments)["entryId"], 0);
  EXPECT_TRUE(History().empty());

  // A read whose last command fails still succeeds; the failure is logged.
  auto run = Run(open_, "  GET a\nGET missing\nHGET a f  ");
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_EQ((*run)["results"].size(), 3u);
  EXPECT_EQ((*run)["results"][0]["value"], "1");
  EXPECT_EQ((*run)["results"][1]["value"], "(nil)");
  // HGET meets the string stored in "a", so the server answers WRONGTYPE. The error sits in that
  // command's own result while the call as a whole succeeds.
  EXPECT_TRUE((*run)["results"][2]["error"].get<std::string>().starts_with("WRONGTYPE"));
  // An entry id of 0 means that no change was logged, as the script only read.
  EXPECT_EQ((*run)["entryId"], 0);

  auto history = History();
  // The three commands make one history entry, holding the script without its outer spaces.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].sql, "GET a\nGET missing\nHGET a f");
  // The call passed an empty database, and the entry still names the one the session is on.
  EXPECT_EQ(history[0].database, "12");
  EXPECT_EQ(history[0].connName, "cache");
  EXPECT_TRUE(history[0].error.starts_with("WRONGTYPE"));
  auto logs = root_.Client().ListSQLLogs(0);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().source, "query");
  EXPECT_EQ(logs.back().rowCount, -1);
  EXPECT_TRUE(logs.back().error.starts_with("WRONGTYPE"));

  // An array of strings comes as its members, escaped, for the page to number; others as text.
  ASSERT_TRUE(other_->Do(Context(), {"RPUSH", "l", "x", "q\"\n"}));
  auto list = Run(open_, "LRANGE l 0 -1\nLRANGE l 5 9\nHELLO 2");
  ASSERT_TRUE(list) << list.error().Message();
  // The second member is q, a quote and a newline. Both special characters are escaped, so the
  // only real line break in the value is the one between the members, and the line count of 2
  // equals the member count.
  EXPECT_EQ((*list)["results"][0]["value"], "x\nq\\\"\\n");
  EXPECT_EQ((*list)["results"][0]["items"], true);
  EXPECT_EQ((*list)["results"][0]["lines"], 2);
  // Indexes 5 to 9 lie past the end of the two-item list. The reply is an empty array, shown as a
  // fixed text and not flagged as items.
  EXPECT_EQ((*list)["results"][1]["value"], "(empty array)");
  EXPECT_EQ((*list)["results"][1]["items"], false);
  // The HELLO reply mixes strings with an integer for the protocol, so it is not an array of
  // strings and comes as text that is already numbered.
  EXPECT_EQ((*list)["results"][2]["items"], false);
  EXPECT_TRUE((*list)["results"][2]["value"].get<std::string>().starts_with("1) \"server\"\n2) \"redis\""));
}

TEST_F(ClientRedis, SecretsAreMaskedInHistoryAndLog) {
  // A script as typed, and the exact text that history must hold for it.
  struct Case {
    std::string script;
    std::string logged;
  };
  // Only the secret is replaced: user names, parameter names and pairs after it stay. In "AUTH
  // hunter2" the sole argument is the password, but with two arguments the first is a user name
  // and is kept. In the EVAL with "1 k hunter2" the 1 says that one key follows, so k is the key
  // and hunter2 is ARGV[1], which the script uses as the value of masterauth.
  const std::vector<Case> cases = {
      {"AUTH ghost hunter2", "AUTH ghost ***"},
      {"AUTH hunter2", "AUTH ***"},
      {"HELLO 2 AUTH ghost hunter2", "HELLO 2 AUTH ghost ***"},
      {"CONFIG SET masterauth hunter2", "CONFIG SET masterauth ***"},
      {"CONFIG SET tls-key-file-pass hunter2", "CONFIG SET tls-key-file-pass ***"},
      {"config set tls-client-key-file-pass hunter2 maxmemory-policy noeviction",
       "CONFIG set tls-client-key-file-pass *** maxmemory-policy noeviction"},
      // Inside scripts: a literal, and an argument the script passes in a secret's place.
      {"EVAL \"return redis.call('CONFIG','SET','masterauth','hunter2')\" 0",
       "EVAL \"return redis.call('CONFIG','SET','masterauth','***')\" 0"},
      {"EVAL \"return redis.pcall('config','set','masterauth',ARGV[1])\" 1 k hunter2",
       "EVAL \"return redis.pcall('config','set','masterauth',ARGV[1])\" 1 k ***"},
      {"SCRIPT LOAD \"return redis.call('CONFIG','SET','masterauth','hunter2')\"",
       "SCRIPT LOAD \"return redis.call('CONFIG','SET','masterauth','***')\""},
  };
  for (const Case& c : cases) {
    auto run = Run(open_, c.script);
    // This asks only that the call succeeds. The server may still reject a command, such as AUTH
    // for a user it does not have, and the rejection then stands in that command's result.
    EXPECT_TRUE(run) << c.script << ": " << run.error().Message();
  }
  // A plain server has no SENTINEL: the script is refused before it runs, and its refusal
  // does not repeat the secret.
  auto sentinel = Run(open_, "SENTINEL SET mymaster auth-pass hunter2");
  ASSERT_FALSE(sentinel);
  EXPECT_EQ(sentinel.error().Message().find("hunter2"), std::string::npos) << sentinel.error().Message();
  // A set, because entries are written in the background and their order is not fixed.
  std::set<std::string> logged;
  for (const auto& h : History()) logged.insert(h.sql);
  for (const Case& c : cases) EXPECT_TRUE(logged.contains(c.logged)) << c.logged;
  // With every expected text found, an equal count proves there is nothing else: no unmasked
  // variant, and no entry for the refused SENTINEL script.
  EXPECT_EQ(logged.size(), cases.size());
  for (const services::SQLLogEntry& e : root_.Client().ListSQLLogs(0)) {
    EXPECT_EQ(e.sql.find("hunter2"), std::string::npos) << e.sql;
    EXPECT_EQ(e.error.find("hunter2"), std::string::npos) << e.error;  // the server quotes arguments back
  }
  for (const auto& h : History()) EXPECT_EQ(h.error.find("hunter2"), std::string::npos) << h.error;
  auto changes = root_.Store().ListChanges(Context(), open_, 10);
  ASSERT_TRUE(changes);
  // Without this check an empty change list would let the loop below pass without testing
  // anything.
  EXPECT_FALSE(changes->empty());
  for (const auto& c : *changes) {
    EXPECT_EQ(c.summary.find("hunter2"), std::string::npos) << c.summary;
    auto detail = root_.Call("GetChange", {c.id});
    ASSERT_TRUE(detail) << detail.error().Message();
    // The whole detail is searched as text, so a secret in any of its fields is found, not just in
    // the summary.
    EXPECT_EQ(detail->dump().find("hunter2"), std::string::npos) << detail->dump();
  }
  // The CONFIG SETs left the server as it was.
  for (const char* parameter : {"masterauth", "tls-key-file-pass", "tls-client-key-file-pass"}) {
    // The server is shared with other tests, so the three passwords set by the cases are emptied
    // again. The policy set beside them, noeviction, is the Redis default and needs no reset.
    ASSERT_TRUE(other_->Do(Context(), {"CONFIG", "SET", parameter, ""}));
  }
}

TEST_F(ClientRedis, ConsoleWritesOnAnOpenConnection) {
  // Refused before anything runs.
  auto blocked = Run(open_, "GET a\nSUBSCRIBE ch\nSET a 1");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().Message().find("Pub/Sub"), std::string::npos) << blocked.error().Message();
  // The SUBSCRIBE comes before the write here, and SET a must not have run although it stands in
  // the same script.
  EXPECT_EQ(Get("a"), "<nil>");
  // The walk stops at the first write; capture then refuses the subscription.
  auto refused = Run(open_, "SET a 1\nSUBSCRIBE ch");
  EXPECT_FALSE(refused);
  EXPECT_EQ(Get("a"), "<nil>");

  // Every command answers, in order, reads included: each read sees the writes before it.
  auto mixed = Run(open_, "GET a\nSET a 1\nGET a");
  ASSERT_TRUE(mixed) << mixed.error().Message();
  ASSERT_EQ((*mixed)["results"].size(), 3u);
  EXPECT_EQ((*mixed)["results"][0]["value"], "(nil)");
  EXPECT_EQ((*mixed)["results"][1]["value"], "OK");
  EXPECT_EQ((*mixed)["results"][2]["value"], "1");
  EXPECT_EQ((*mixed)["results"][2]["command"], "GET a");
  // A write script's reads keep their text: it is what the change log records.
  auto with_list = Run(open_, "RPUSH w a\nLRANGE w 0 -1");
  ASSERT_TRUE(with_list) << with_list.error().Message();
  // The same kind of reply that a read-only script gives as bare members stays numbered text here,
  // with the items flag off.
  EXPECT_EQ((*with_list)["results"][1]["value"], "1) \"a\"");
  EXPECT_EQ((*with_list)["results"][1]["items"], false);
  // A script that wrote gives the id of its change log entry, which is never 0.
  EXPECT_NE((*mixed)["entryId"], 0);
  EXPECT_EQ(Get("a"), "1");

  // The last command refused: replies with that error and the entry id.
  auto last_failed = Run(open_, "SET a x\nINCR a");
  // INCR fails on the "x" that the SET just stored. The SET is not rolled back, so the value is
  // still there afterwards.
  ASSERT_TRUE(last_failed) << last_failed.error().Message();
  ASSERT_EQ((*last_failed)["results"].size(), 2u);
  EXPECT_EQ((*last_failed)["results"][1]["error"], "ERR value is not an integer or out of range");
  EXPECT_NE((*last_failed)["entryId"], 0);
  EXPECT_EQ(Get("a"), "x");

  // An earlier command refused: its reply carries the error and the commands after it that
  // applied still show.
  auto early_failed = Run(open_, "INCR a\nSET b 1");
  // "a" still holds "x" from the script before, so the INCR fails again, this time as the first
  // command.
  ASSERT_TRUE(early_failed) << early_failed.error().Message();
  ASSERT_EQ((*early_failed)["results"].size(), 2u);
  EXPECT_EQ((*early_failed)["results"][0]["error"], "ERR value is not an integer or out of range");
  EXPECT_EQ((*early_failed)["results"][1]["value"], "OK");
  EXPECT_EQ(Get("b"), "1");

  // History entries are written in the background, so their order is not checked.
  std::map<std::string, store::HistoryEntry> history;
  // Keyed by script text, so each entry can be found whatever order the entries were written in.
  for (auto& h : History()) history[h.sql] = h;
  EXPECT_EQ(history["INCR a\nSET b 1"].error, "ERR value is not an integer or out of range");
  // The count covers writes that applied: the INCR failed and the SET worked, which gives 1.
  EXPECT_EQ(history["INCR a\nSET b 1"].rowCount, 1);
  EXPECT_EQ(history["SET a x\nINCR a"].error, "ERR value is not an integer or out of range");
  // Two reads and one write also give 1, as the reads are not counted.
  EXPECT_EQ(history["GET a\nSET a 1\nGET a"].rowCount, 1);
  EXPECT_EQ(history["GET a\nSET a 1\nGET a"].error, "");
}

TEST_F(ClientRedis, RunAllAnswersReadsAroundWrites) {
  ASSERT_TRUE(other_->Do(Context(), {"SET", "a", "5"}));
  auto run = Run(open_, "GET a\nINCR a\nGET nosuch\nSELECT 12\nSET s 1\nGET s");
  ASSERT_TRUE(run) << run.error().Message();
  std::vector<std::string> values;
  // Error and value are joined into one string per result, so an unexpected error shows up in the
  // comparison in its place.
  for (const Json& r : (*run)["results"])
    values.push_back(r["error"].get<std::string>() + r["value"].get<std::string>());
  // A SELECT of the tab's own database answers like any other command.
  EXPECT_EQ(values, (std::vector<std::string>{"5", "(integer) 6", "(nil)", "OK", "OK", "1"}));
  EXPECT_EQ(Get("s"), "1");

  // Through the write review the reads come back too, each as a one-cell result.
  const std::string confirm = root_.Open(Config("12"), "production", "confirm", "prod cache");
  auto preview = root_.Call("PreviewRedisWrite",
                            {confirm, "", Json{{"script", "GET a\nINCR a\nGET a"}, {"commands", Json::array()}}});
  ASSERT_TRUE(preview) << preview.error().Message();
  // Only the INCR is up for review; the two reads are not listed as statements, but they still run
  // when the write is applied.
  ASSERT_EQ((*preview)["statements"].size(), 1u);
  auto applied = root_.Call("ApplyWrite", {(*preview)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  const Json& results = (*applied)["results"];
  ASSERT_EQ(results.size(), 3u);
  // The first script raised "a" from 5 to 6, so the read before the INCR gives 6 and the one after
  // it gives 7.
  EXPECT_EQ(results[0]["rows"], Json::parse(R"([["6"]])"));
  EXPECT_EQ(results[1]["statement"], "INCR a");
  // A write's reply comes back as the server gave it.
  EXPECT_EQ(results[1]["rows"], Json::parse(R"([["(integer) 7"]])"));
  EXPECT_EQ(results[2]["rows"], Json::parse(R"([["7"]])"));
  EXPECT_EQ((*applied)["statements"].size(), 1u);
}

TEST_F(ClientRedis, UnknownCommandFailsWithItsLineBeforeAnythingRuns) {
  struct Case {
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"SET a 1\n\nGETT a", "line 3: unknown command 'GETT'"},
      {"# first\nSET a 1\nfrobnicate a\nSET b 2", "line 3: unknown command 'frobnicate'"},
      {"GET a\nNOPE", "line 2: unknown command 'NOPE'"},
  };
  for (const Case& c : cases) {
    auto run = Run(open_, c.script);
    ASSERT_FALSE(run) << c.script;
    EXPECT_EQ(run.error().Message(), c.error);
    // The preview must refuse the script with the same message as the direct run, even though this
    // connection needs no review.
    auto preview =
        root_.Call("PreviewRedisWrite", {open_, "", Json{{"script", c.script}, {"commands", Json::array()}}});
    ASSERT_FALSE(preview) << c.script;
    EXPECT_EQ(preview.error().Message(), c.error);
  }
  EXPECT_EQ(Get("a"), "<nil>");
  EXPECT_EQ(Get("b"), "<nil>");
  // Editor commands arrive as argument arrays and not as script text, so the message has no line
  // number. The valid SET ahead of the bad command must not run either.
  auto edit = root_.Call("RunRedisCommands", {open_, "", Json::parse(R"([["SET","a","1"],["SETT","b","2"]])")});
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().Message(), "unknown command 'SETT'");
  EXPECT_EQ(Get("a"), "<nil>");
}

TEST_F(ClientRedis, AWriteScriptWritesOnlyInTheDatabaseItNames) {
  auto made = db::RedisClient::Open(Context(), nullptr, Config("11"));
  ASSERT_TRUE(made) << made.error().Message();
  // SetUp flushes only database 12, so this test opens its own client on 11 and flushes that
  // itself.
  std::unique_ptr<db::RedisClient> db11 = std::move(*made);
  ASSERT_TRUE(db11->Pipeline(Context(), {{"FLUSHDB"}, {"SET", "k1", "db11val"}}));
  // The same key holds a different value in each database, so a write or a read in the wrong one
  // shows.
  ASSERT_TRUE(other_->Do(Context(), {"SET", "k1", "db12val"}));
  const std::string confirm = root_.Open(Config("12"), "production", "confirm", "prod cache");
  struct Case {
    std::string script;
    std::string error;
  };
  // The message quotes the command as typed, hence "select 11" in the second case, and names its
  // line. RESET counts as a switch because it puts the connection back on database 0.
  const std::vector<Case> cases = {
      {"SELECT 11\nSET k1 changed",
       "line 1: SELECT 11 switches to database 11, but a script that writes runs in this console's database 12; open "
       "database 11 and run the script there without the SELECT"},
      {"SET k2 x\n# then\nselect 11\nSET k1 changed",
       "line 3: select 11 switches to database 11, but a script that writes runs in this console's database 12; open "
       "database 11 and run the script there without the SELECT"},
      {"RESET\nSET k1 changed",
       "line 1: RESET switches to database 0, but a script that writes runs in this console's database 12; open "
       "database 0 and run the script there without the RESET"},
  };
  // Each script is tried as a preview on the confirm connection and as a direct run on the open
  // one, and both must give the same refusal.
  for (const Case& c : cases) {
    auto preview =
        root_.Call("PreviewRedisWrite", {confirm, "", Json{{"script", c.script}, {"commands", Json::array()}}});
    ASSERT_FALSE(preview) << c.script;
    EXPECT_EQ(preview.error().Message(), c.error);
    auto run = Run(open_, c.script);
    ASSERT_FALSE(run) << c.script;
    EXPECT_EQ(run.error().Message(), c.error);
  }
  EXPECT_EQ(Get("k1"), "db12val");
  EXPECT_EQ(Get("k2"), "<nil>");
  EXPECT_EQ(db11->Do(Context(), {"GET", "k1"})->text, "db11val");
  auto changes = root_.Store().ListChanges(Context(), confirm, 10);
  ASSERT_TRUE(changes);
  EXPECT_TRUE(changes->empty());

  // Run where it names its own database, the script is previewed and applied there.
  const std::string on11 = root_.Open(Config("11"), "production", "confirm", "prod cache 11");
  auto preview = root_.Call("PreviewRedisWrite",
                            {on11, "", Json{{"script", "SELECT 11\nSET k1 changed"}, {"commands", Json::array()}}});
  ASSERT_TRUE(preview) << preview.error().Message();
  // SELECT 11 names the database this console is already on, so it is accepted, and only the SET
  // is listed for review.
  ASSERT_EQ((*preview)["statements"].size(), 1u);
  // The value before the write must come from database 11; a preview that read database 12 would
  // show "db12val".
  EXPECT_EQ((*preview)["statements"][0]["rows"][0]["before"]["value"], "db11val");
  auto applied = root_.Call("ApplyWrite", {(*preview)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(db11->Do(Context(), {"GET", "k1"})->text, "changed");
  EXPECT_EQ(Get("k1"), "db12val");
}

TEST_F(ClientRedis, ARenameIsLoggedByItsNames) {
  ASSERT_TRUE(other_->Do(Context(), {"SET", "user:1", "Ada"}));
  auto run = Run(open_, "RENAME user:1 user:9");
  ASSERT_TRUE(run) << run.error().Message();
  auto changes = root_.Store().ListChanges(Context(), open_, 10);
  ASSERT_TRUE(changes);
  // A rename removes one key and creates another, yet it makes a single change whose summary names
  // both.
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ((*changes)[0].summary, "RENAME user:1 \u2192 user:9");
  EXPECT_EQ(Get("user:9"), "Ada");
}

TEST_F(ClientRedis, SessionCommandsNeedNoReview) {
  const std::string confirm = root_.Open(Config("12"), "production", "confirm", "prod cache");
  // These change only the state of the session. A switch to database 3 is allowed here because the
  // scripts hold no write. A server without a password may reject an AUTH, but the call still
  // succeeds with that reply.
  for (const char* script : {"AUTH nopass", "AUTH default nopass", "HELLO 2", "SELECT 3", "SELECT 3\nGET a"}) {
    auto run = Run(confirm, script);
    ASSERT_TRUE(run) << script << ": " << run.error().Message();
    // No review was asked for and no change was logged, though the connection is in confirm mode.
    EXPECT_EQ((*run)["entryId"], 0) << script;
  }
  auto changes = root_.Store().ListChanges(Context(), confirm, 10);
  ASSERT_TRUE(changes);
  EXPECT_TRUE(changes->empty());
}

TEST_F(ClientRedis, KeyEditorWrites) {
  ASSERT_TRUE(other_->Pipeline(Context(), {{"SET", "k", "v"}, {"HSET", "h", "f", "1"}}));
  auto del = root_.Call("RunRedisCommands", {open_, "", Json::parse(R"([["DEL","k"]])")});
  ASSERT_TRUE(del) << del.error().Message();
  EXPECT_NE((*del)["entryId"], 0);
  EXPECT_EQ(Get("k"), "<nil>");
  auto history = History();
  ASSERT_EQ(history.size(), 1u);
  // The argument array is joined into command text for history.
  EXPECT_EQ(history[0].sql, "DEL k");
  auto changes = root_.Store().ListChanges(Context(), open_, 10);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 1u);
  // Commands from the key editors are recorded under the source "grid".
  EXPECT_EQ((*changes)[0].source, "grid");

  // An edit the server rejects inside EXEC is a failure, never a save.
  auto wrong = root_.Call("RunRedisCommands", {open_, "", Json::parse(R"([["LPUSH","h","x"]])")});
  // Unlike in a console script, where a rejected command leaves the call successful, a rejected
  // edit makes the whole call fail.
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Message().starts_with("WRONGTYPE")) << wrong.error().Message();
  auto bad_score = root_.Call("RunRedisCommands", {open_, "", Json::parse(R"([["ZADD","z","abc","m"]])")});
  ASSERT_FALSE(bad_score);
  EXPECT_EQ(bad_score.error().Message(), "ERR value is not a valid float");
}

// The key editors send the values they loaded: another client's change of that value, of
// the list item or of the TTL refuses the edit, applied at once or through the review; an
// unchanged value applies.
TEST_F(ClientRedis, KeyEditorsNeverOverwriteUnseenChanges) {
  const std::string confirm = root_.Open(Config("12"), "local", "confirm", "cache review");
  struct Case {
    std::string label;
    Json commands;                   // the edit, as the key tab sends it
    Json expect;                     // the value the tab loaded, as it sends it
    std::vector<std::string> other;  // another client's write first; empty: none
    std::string check;               // a read of the edited value afterwards
    std::string applied;             // what the read gives once the edit applied
    // False only for the case where the other client changes a field that the edit does not
    // compare.
    bool refused = true;             // the other client's write refuses the edit
  };
  // An edit is tied to the value it replaces, not to the whole key. In the list case LPUSH shifts
  // the items, so index 1 holds "a" instead of "b" and the LSET would hit the wrong item. A TTL is
  // compared loosely enough for the countdown: the editor sends 100000 ms, the server has slightly
  // less by then, and the edit still applies. A change to 500 seconds or to no TTL refuses it.
  const std::vector<Case> cases = {
      {"hash field",
       Json::parse(R"([["HSET","h","f","mine"]])"),
       Json::parse(R"([{"read":["HGET","h","f"],"value":"1"}])"),
       {"HSET", "h", "f", "EXTERNAL"},
       "HGET h f",
       "mine"},
      {"hash field, another field changed",
       Json::parse(R"([["HSET","h","f","mine"]])"),
       Json::parse(R"([{"read":["HGET","h","f"],"value":"1"}])"),
       {"HSET", "h", "g", "EXTERNAL"},
       "HGET h f",
       "mine",
       false},
      {"list item",
       Json::parse(R"([["LSET","l","1","mine"]])"),
       Json::parse(R"([{"read":["LINDEX","l","1"],"value":"b"}])"),
       {"LPUSH", "l", "EXTERNAL"},
       "LINDEX l 1",
       "mine"},
      {"string",
       Json::parse(R"([["SET","s","mine"]])"),
       Json::parse(R"([{"read":["GET","s"],"value":"v"}])"),
       {"SET", "s", "EXTERNAL"},
       "GET s",
       "mine"},
      {"string removed",
       Json::parse(R"([["SET","s","mine"]])"),
       Json::parse(R"([{"read":["GET","s"],"value":"v"}])"),
       {"DEL", "s"},
       "GET s",
       "mine"},
      {"TTL lengthened",
       Json::parse(R"([["EXPIRE","s","50"]])"),
       Json::parse(R"([{"read":["PTTL","s"],"value":"100000"}])"),
       {"EXPIRE", "s", "500"},
       "TTL s",
       "50"},
      {"TTL removed",
       Json::parse(R"([["EXPIRE","s","50"]])"),
       Json::parse(R"([{"read":["PTTL","s"],"value":"100000"}])"),
       {"PERSIST", "s"},
       "TTL s",
       "50"},
      {"no TTL, then one set",
       Json::parse(R"([["PERSIST","h"]])"),
       Json::parse(R"([{"read":["PTTL","h"],"value":"-1"}])"),
       {"EXPIRE", "h", "500"},
       "TTL h",
       "-1"},
  };
  // Splits the command at single spaces, which is enough for the checks above as none has quotes
  // or spaces inside an argument. Integers become text, so one comparison serves all cases: a TTL
  // of 49 reads as "50", while 499 stays "499" and a missing TTL is "-1".
  auto read = [&](const std::string& command) -> std::string {
    std::vector<std::string> args;
    for (size_t a = 0, b; a < command.size(); a = b + 1) {
      b = command.find(' ', a);
      if (b == std::string::npos) b = command.size();
      args.push_back(command.substr(a, b - a));
    }
    auto r = other_->Do(Context(), args);
    if (!r) return "<" + r.error().Message() + ">";
    if (r->IsNil()) return "<nil>";
    if (r->kind != rediscmd::Reply::Kind::kInteger) return r->text;
    // A TTL counts down: any TTL up to the one the edit sets reads as that one.
    if (args[0] == "TTL" && r->integer > 0 && r->integer <= 50) return "50";
    return std::to_string(r->integer);
  };
  for (const Case& c : cases) {
    // Every case runs four times: at once and through the review, each with and without the other
    // client's write.
    for (const bool reviewed : {false, true}) {
      for (const bool concurrent : {false, true}) {
        SCOPED_TRACE(c.label + (reviewed ? ", reviewed" : ", open") + (concurrent ? ", changed" : ", unchanged"));
        // Rebuilt for every round, as the rounds change these keys. The values must match what the
        // cases claim to have loaded: field f is 1, list item 1 is b, s is v with 100000 ms left,
        // and h has no TTL.
        ASSERT_TRUE(other_->Pipeline(Context(), {{"FLUSHDB"},
                                                 {"HSET", "h", "f", "1", "g", "2"},
                                                 {"RPUSH", "l", "a", "b", "c"},
                                                 {"SET", "s", "v", "PX", "100000"}}));
        // Starts as a failure because a Result needs a value before the branches assign one.
        Result<Json> done = Fail("not run");
        if (!reviewed) {
          // The other client writes after the moment the expected value stands for and before the
          // edit is sent, as if the key tab had been open meanwhile.
          if (concurrent) {
            ASSERT_TRUE(other_->Do(Context(), c.other));
          }
          done = root_.Call("RunRedisCommands", {open_, "", c.commands, c.expect});
        } else {
          auto preview = root_.Call(
              "PreviewRedisWrite", {confirm, "", Json{{"script", ""}, {"commands", c.commands}, {"expect", c.expect}}});
          ASSERT_TRUE(preview) << preview.error().Message();
          // Here the write falls between the preview and its application, the gap in which a
          // reviewer would be reading.
          if (concurrent) {
            ASSERT_TRUE(other_->Do(Context(), c.other));
          }
          done = root_.Call("ApplyWrite", {(*preview)["previewId"]});
        }
        const std::string now = read(c.check);
        if (concurrent && !c.refused && reviewed) {
          // The review showed the whole key: any change of it since is a stale preview.
          ASSERT_FALSE(done);
          EXPECT_TRUE(done.error().Message().starts_with("brume:stale-preview")) << done.error().Message();
          continue;
        }
        // The edit must apply when nothing changed, and also when the change missed the compared
        // value. The latter gets this far only without a review.
        if (!concurrent || !c.refused) {
          ASSERT_TRUE(done) << done.error().Message();
          EXPECT_EQ(now, c.applied);
          continue;
        }
        ASSERT_FALSE(done);
        EXPECT_TRUE(
            done.error().Message().starts_with("expected 1 row to change but 0 did — the row may have been modified or "
                                               "removed; nothing was committed\n\n"))
            << done.error().Message();
        // What is left differs by case, such as "EXTERNAL", "a" or "<nil>", so the check is only
        // that the edit's own value is absent.
        EXPECT_NE(now, c.applied);
      }
    }
  }
}

TEST_F(ClientRedis, ReviewedConnectionsPreviewThenApply) {
  const std::string confirm = root_.Open(Config("12"), "production", "confirm", "prod cache");
  const std::string needs = "brume:needs-preview This connection is confirm: review changes before they're applied";
  auto run = Run(confirm, "GET a\nSET a 1\nGET a");
  // One write is enough to send the whole script to review; its first GET does not run on its own,
  // and the refusal leaves no history entry.
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Message(), needs);
  auto cmds = root_.Call("RunRedisCommands", {confirm, "", Json::parse(R"([["SET","a","2"]])")});
  EXPECT_EQ(cmds.error().Message(), needs);
  EXPECT_EQ(Get("a"), "<nil>");
  EXPECT_TRUE(History().empty());

  // Reads still run at once.
  auto read = Run(confirm, "GET a");
  ASSERT_TRUE(read) << read.error().Message();

  auto preview = root_.Call("PreviewRedisWrite",
                            {confirm, "", Json{{"script", "GET a\nSET a 1\nGET a"}, {"commands", Json::array()}}});
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ((*preview)["kind"], "redis");
  EXPECT_EQ((*preview)["protection"], "confirm");
  ASSERT_EQ((*preview)["statements"].size(), 1u);
  EXPECT_EQ((*preview)["statements"][0]["sql"], "SET a 1");
  auto applied = root_.Call("ApplyWrite", {(*preview)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(Get("a"), "1");

  // The editors' commands go the same way, recorded as grid changes; then revert.
  auto edit = root_.Call(
      "PreviewRedisWrite",
      {confirm, "", Json{{"script", ""}, {"commands", Json::parse(R"([["SET","a","2"],["EXPIRE","a","90"]])")}}});
  ASSERT_TRUE(edit) << edit.error().Message();
  auto edited = root_.Call("ApplyWrite", {(*edit)["previewId"]});
  ASSERT_TRUE(edited) << edited.error().Message();
  EXPECT_EQ(Get("a"), "2");
  // The entry id from applying the edit is the handle for both looking the change up and reverting
  // it.
  int64_t entry = (*edited)["entryId"];
  auto change = root_.Store().GetChange(Context(), entry);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->source, "grid");
  auto revert = root_.Call("PreviewRevert", {entry});
  ASSERT_TRUE(revert) << revert.error().Message();
  // A revert goes the same way as other reviewed writes: it is previewed first and then applied by
  // its preview id.
  ASSERT_TRUE(root_.Call("ApplyWrite", {(*revert)["previewId"]}));
  EXPECT_EQ(Get("a"), "1");
  // The edit changed the value and added a 90 second TTL, so the revert must undo both: "a" is "1"
  // again and has no expiry.
  EXPECT_EQ(other_->Do(Context(), {"PTTL", "a"})->integer, -1);
}

TEST_F(ClientRedis, EmptyDatabaseIsTheConfiguredOne) {
  const std::string plain = root_.Open(Config(""), "local", "open", "default db");
  // PING touches no key, which matters because this session is on a database that SetUp does not
  // flush.
  auto run = Run(plain, "PING");
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_EQ((*run)["results"][0]["value"], "PONG");
  auto history = History();
  ASSERT_EQ(history.size(), 1u);
  // With no database configured the session is on index 0, and history records that number rather
  // than the empty text.
  EXPECT_EQ(history[0].database, "0");
  // The open session on index 12 answers for "" with its own database.
  ASSERT_TRUE(other_->Do(Context(), {"SET", "here", "12"}));
  auto here = Run(open_, "GET here");
  ASSERT_TRUE(here);
  EXPECT_EQ((*here)["results"][0]["value"], "12");
}

}  // namespace
}  // namespace brume::servicestest

namespace brume::servicestest {
namespace {

TEST_F(ClientRedis, ActiveClientsThroughTheBridge) {
  auto list = root_.Call("ListProcesses", {open_});
  ASSERT_TRUE(list) << list.error().Message();
  int selves = 0;
  for (const Json& p : *list) selves += p["isSelf"].get<bool>() ? 1 : 0;
  // Other clients, such as other_, are connected at the same time, so exactly one entry may be
  // marked as the session's own.
  EXPECT_EQ(selves, 1);
  auto refused = root_.Call("KillProcess", {open_, "abc", true});
  // The id is "abc", not a number, and the error quotes it back.
  EXPECT_EQ(refused.error().Message(), "invalid Redis client ID \"abc\"");
}

}  // namespace
}  // namespace brume::servicestest
