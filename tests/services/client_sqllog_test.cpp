// The SQL log: ids, the 500-entry bound, limits, clearing, the "sql:log" event and masking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/unicode.h"
#include "services/client_fixture.h"
#include "support/wait.h"

namespace brume::servicestest {
namespace {

std::vector<int64_t> Ids(const std::vector<Json>& entries) {
  std::vector<int64_t> ids;
  for (const Json& e : entries) ids.push_back(e["id"].get<int64_t>());
  return ids;
}

std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t i = from; i <= to; i++) out.push_back(i);
  return out;
}

TEST(SQLLog, IdsLimitsAndClearing) {
  ClientRoot root;
  auto& c = root.Client();
  c.LogSQL("conn:a", "A", "db", "system", "  \n\t ", 0, nullptr, 1);
  EXPECT_TRUE(root.Log().empty()) << "blank text makes no entry";

  for (int i = 0; i < 3; i++) c.LogSQL("conn:a", "A", "db", "system", "SELECT " + std::to_string(i), 1, nullptr, 1);
  EXPECT_EQ(Ids(root.Call("ListSQLLogs", {10}).value().get<std::vector<Json>>()), Range(1, 3))
      << "the first entry has id 1: the blank text used none";

  for (int i = 3; i < 500; i++) c.LogSQL("conn:a", "A", "db", "system", "SELECT " + std::to_string(i), 1, nullptr, 1);
  EXPECT_EQ(Ids(root.Call("ListSQLLogs", {10}).value().get<std::vector<Json>>()), Range(491, 500));
  c.LogSQL("conn:a", "A", "db", "system", "SELECT 500", 1, nullptr, 1);
  EXPECT_EQ(Ids(root.Log()), Range(2, 501));
  EXPECT_EQ(Ids(root.Call("ListSQLLogs", {-4}).value().get<std::vector<Json>>()), Range(2, 501));
  EXPECT_EQ(Ids(root.Call("ListSQLLogs", {501}).value().get<std::vector<Json>>()), Range(2, 501));

  ASSERT_TRUE(root.Call("ClearSQLLogs"));
  auto empty = root.Call("ListSQLLogs", {0});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json::array());
  c.LogSQL("conn:a", "A", "db", "system", "SELECT 1", 1, nullptr, 1);
  EXPECT_EQ(Ids(root.Log()), std::vector<int64_t>{502});
}

// A statement of megabytes keeps its head in the log, cut at a character boundary; the
// event carries the same shortened text.
TEST(SQLLog, LongStatementsAreShortened) {
  ClientRoot root;
  auto& c = root.Client();
  const size_t limit = services::SqlLogStore::kMaxSqlBytes;
  // "é" (2 bytes) straddles the limit.
  std::string sql = "SELECT '" + std::string(limit - 9, 'x') + "é" + std::string(1 << 20, 'y') + "'";
  c.LogSQL("conn:a", "A", "db", "query", sql, 1, nullptr, 1);
  c.LogSQL("conn:a", "A", "db", "query", std::string(limit, 'z'), 1, nullptr, 1);

  auto log = root.Log();
  ASSERT_EQ(log.size(), 2u);
  std::string kept = log[0]["sql"];
  const size_t head = limit - 1;  // the "é" does not fit whole
  EXPECT_EQ(kept.substr(0, head), sql.substr(0, head));
  EXPECT_EQ(kept.substr(head), fmt::format("… ({} more bytes)", sql.size() - head));
  EXPECT_TRUE(ValidUtf8(kept));
  EXPECT_EQ(log[1]["sql"], std::string(limit, 'z')) << "a text of exactly the limit is whole";
  EXPECT_EQ(root.Events().Payloads("sql:log")[0]["sql"], kept);
}

TEST(SQLLog, EntryJsonAndEvents) {
  ClientRoot root;
  auto& c = root.Client();
  Error failure("relation \"nope\" does not exist");
  c.LogSQL("conn:a", "Shop", "app", "browse", "  SELECT * FROM nope \n", -1, &failure, 2.5);
  c.LogSQLErrStr("conn:a", "Shop", "app", "query", "SELECT 1", 1, "", 0.5);

  auto log = root.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["sql"], "SELECT * FROM nope") << "trimmed";
  EXPECT_EQ(log[0]["error"], "relation \"nope\" does not exist");
  EXPECT_EQ(log[0]["sessionKey"], "conn:a");
  EXPECT_EQ(log[0]["connName"], "Shop");
  EXPECT_EQ(log[0]["database"], "app");
  EXPECT_EQ(log[0]["source"], "browse");
  EXPECT_EQ(log[0]["rowCount"], -1);
  EXPECT_DOUBLE_EQ(log[0]["durationMs"].get<double>(), 2.5);
  EXPECT_GT(log[0]["timestamp"].get<int64_t>(), 1'600'000'000'000);
  EXPECT_FALSE(log[1].contains("error")) << "no error key without an error";

  auto events = root.Events().Payloads("sql:log");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], log[0]);
  EXPECT_EQ(events[1], log[1]);
}

// The event goes out after the log's lock is released: a receiver that reads the log while
// the event is delivered must not deadlock, and sees the entry already listed.
TEST(SQLLog, EventSentOutsideTheLock) {
  ClientRoot root;
  std::atomic<size_t> seen{0};
  root.Events().during = [&] { seen = root.Client().ListSQLLogs(0).size(); };
  std::thread writer([&] { root.Client().LogSQL("conn:a", "A", "", "system", "SELECT 1", 0, nullptr, 0); });
  writer.join();
  EXPECT_EQ(seen.load(), 1u);
  root.Events().during = nullptr;
}

TEST(SQLLog, PasswordsAreMasked) {
  ClientRoot root;
  root.Client().LogSQL("conn:a", "A", "", "query", "ALTER ROLE app PASSWORD 'hunter2'", 0, nullptr, 0);
  root.Client().AddHistory(store::HistoryEntry{.connKey = "conn:a", .sql = "CREATE USER bob IDENTIFIED BY 'hunter2'"});
  auto log = root.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["sql"], "ALTER ROLE app PASSWORD '***'");
  EXPECT_EQ(root.Events().Payloads("sql:log")[0]["sql"], "ALTER ROLE app PASSWORD '***'");
  auto history = root.History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].sql, "CREATE USER bob IDENTIFIED BY '***'");
}

// A statement the user cancels is logged as it ran, but not as an error of the server: the
// console's unread-error mark counts only those. A statement that fails still carries its error.
TEST(SQLLog, CancelledStatementIsNotAnError) {
  db::Config maria = db::ServerConfig(testing::MariaDBServer::Shared(), "mariadb", "mysql");
  struct Case {
    db::Config cfg;
    std::string sleep;
    std::string running;  // counts the sleeps that the server runs, other than the asker's
  } cases[] = {
      {PgDatabase(""), "SELECT pg_sleep(300)",
       "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(300)%' AND state = 'active' AND "
       "pid <> pg_backend_pid()"},
      {maria, "SELECT SLEEP(300) FROM mysql.user",
       "SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%SLEEP(300)%' AND "
       "id <> CONNECTION_ID()"},
  };
  for (const auto& c : cases) {
    ClientRoot root;
    const std::string key = root.Connect(c.cfg, c.cfg.kind);
    ClientRoot watcher;  // asks on a session and log of its own
    const std::string watch = watcher.Connect(c.cfg, c.cfg.kind);
    auto [ctx, cancel] = WithCancel(Context());
    auto run = std::async(std::launch::async,
                          [&, ctx = ctx] { return root.Client().ExecuteQuery(ctx, key, c.cfg.database, c.sleep); });
    std::string seen;
    const bool running = testing::WaitUntil([&] {
      auto r = watcher.Client().ExecuteQuery(Context(), watch, c.cfg.database, c.running);
      seen = !r ? r.error().Message() : r->results.empty() ? "no result" : Json(r->results[0]).dump();
      return r && !r->results.empty() && !r->results[0].rows.empty() && r->results[0].rows[0][0] == "1";
    });
    cancel();
    ASSERT_TRUE(running) << c.cfg.kind << ": the sleep never ran; last seen " << seen;
    // Uncancelled, the sleep lasts five minutes.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.cfg.kind;
    (void)run.get();
    auto log = root.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["sql"], c.sleep);
    EXPECT_EQ(log.back()["source"], "query");
    EXPECT_EQ(log.back()["rowCount"], -1) << c.cfg.kind;
    EXPECT_FALSE(log.back().contains("error")) << c.cfg.kind << ": " << log.back().dump();

    auto failed = root.Client().ExecuteQuery(Context(), key, c.cfg.database, "SELECT * FROM no_such_table");
    log = root.Log();
    EXPECT_EQ(log.back()["sql"], "SELECT * FROM no_such_table");
    EXPECT_TRUE(log.back().contains("error")) << c.cfg.kind;
  }
}

}  // namespace
}  // namespace brume::servicestest
