// Server process lists on real PostgreSQL and MariaDB: a sleeping statement listed, cancelled,
// then its connection terminated.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <mysql.h>

#include <chrono>
#include <thread>

#include "db/mysql_fixture.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "db/sqlite/sqlite.h"
#include "support/servers.h"
#include "tools/processes.h"

namespace brume::db {
namespace {

using testing::PostgresServer;

// Polls the list (bounded) until pred holds for some row.
template <class Pred>
std::optional<ProcessInfo> WaitFor(Conn& conn, Pred pred) {
  // Only a missing match is retried. A failed listing ends the wait at once with nullopt, so a
  // broken connection does not use up the whole time limit.
  for (int i = 0; i < 600; ++i) {  // 30 s at the least
    auto list = ListProcesses(Context::Background(), conn);
    EXPECT_TRUE(list) << list.error().Message();
    if (!list) return std::nullopt;
    for (const auto& p : *list) {
      // The row is returned by value, since the list it came from dies with this round.
      if (pred(p)) return p;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// A failed open is recorded and gives nullptr, so callers must assert the pointer before they use
// it.
std::unique_ptr<PgClient> OpenPG() {
  Config cfg = ServerConfig(PostgresServer::Shared(), "postgres", "postgres");
  cfg.ssl_mode = "disable";
  auto c = OpenPostgres(Context::Background(), nullptr, cfg);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? std::move(*c) : nullptr;
}

// A second, plain libpq connection plays the victim, so the test sees both what the list says
// about it and what the victim itself receives.
TEST(ProcessesPostgres, SleepListedCancelledThenTerminated) {
  auto client = OpenPG();
  ASSERT_TRUE(client);
  PGconn* other = PQconnectdb((PostgresServer::Shared().ConnInfo("postgres") + " application_name=sleeper").c_str());
  ASSERT_EQ(PQstatus(other), CONNECTION_OK);
  // The backend PID is the ID the list shows, which ties this connection to its row.
  const std::string pid = std::to_string(PQbackendPID(other));
  // PQsendQuery returns without waiting for the result, leaving this thread free to list the
  // statement while it sleeps.
  ASSERT_EQ(PQsendQuery(other, "SELECT pg_sleep(30)"), 1);

  // The PID alone is not enough: the row may be seen before the server has started the statement.
  auto running = WaitFor(*client, [&](const ProcessInfo& p) { return p.id == pid && p.state == "active"; });
  ASSERT_TRUE(running);
  EXPECT_EQ(running->query, "SELECT pg_sleep(30)");
  EXPECT_EQ(running->application, "sleeper");
  EXPECT_EQ(running->database, "postgres");
  EXPECT_EQ(running->command, "client backend");
  EXPECT_FALSE(running->isSelf);
  EXPECT_GE(running->ageMs, running->durationMs) << "the connection is older than its query";
  // Background processes run no query: no duration, only their age.
  auto walwriter = WaitFor(*client, [](const ProcessInfo& p) { return p.command == "walwriter"; });
  ASSERT_TRUE(walwriter);
  EXPECT_EQ(walwriter->durationMs, 0);
  EXPECT_GT(walwriter->ageMs, 0);
  // The listing connection must be marked as self and must not be confused with the sleeper.
  auto self = WaitFor(*client, [](const ProcessInfo& p) { return p.isSelf; });
  ASSERT_TRUE(self);
  EXPECT_NE(self->id, pid);

  // Cancel ends the statement and keeps the connection.
  ASSERT_TRUE(KillProcess(Context::Background(), *client, " " + pid + " ", false));
  // Blocks until the cancelled statement reports its end, which should come long before the 30
  // seconds are over.
  PGresult* r = PQgetResult(other);
  EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
  EXPECT_NE(std::string(PQresultErrorMessage(r)).find("canceling statement due to user request"), std::string::npos);
  // Results belong to the caller and must be cleared. PQgetResult is then called until it returns
  // null, because libpq accepts no new asynchronous command before that.
  PQclear(r);
  while ((r = PQgetResult(other))) PQclear(r);
  EXPECT_TRUE(WaitFor(*client, [&](const ProcessInfo& p) { return p.id == pid && p.state == "idle"; }));

  // Terminate ends the connection.
  ASSERT_TRUE(KillProcess(Context::Background(), *client, pid, true));
  // The connection is dead, so PQexec may give an error result or null; libpq reads a null result
  // as a fatal error, and PQclear accepts it.
  r = PQexec(other, "SELECT 1");
  EXPECT_NE(PQresultStatus(r), PGRES_TUPLES_OK);
  PQclear(r);
  PQfinish(other);
  bool gone = false;
  // The backend exits on its own time after the signal, so its row can linger for a moment; the
  // wait is bounded to at least 30 seconds of sleeping.
  for (int i = 0; i < 600 && !gone; ++i) {
    auto list = ListProcesses(Context::Background(), *client);
    ASSERT_TRUE(list);
    gone = std::none_of(list->begin(), list->end(), [&](const ProcessInfo& p) { return p.id == pid; });
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
  // The process is gone now: the server answers false.
  auto again = KillProcess(Context::Background(), *client, pid, false);
  ASSERT_FALSE(again);
  // The message names the server function that was called, here the one for cancel because the
  // last argument was false.
  EXPECT_EQ(again.error().Message(),
            "could not pg_cancel_backend PID " + pid + " (insufficient privileges or already finished)");
}

TEST(ProcessesPostgres, BadIdsRefused) {
  auto client = OpenPG();
  ASSERT_TRUE(client);
  struct Case {
    const char* id;
    const char* message;
  } cases[] = {
      {"0", "invalid PostgreSQL PID \"0\""},     {"-5", "invalid PostgreSQL PID \"-5\""},
      {"abc", "invalid PostgreSQL PID \"abc\""}, {"1; SELECT 1", "invalid PostgreSQL PID \"1; SELECT 1\""},
      {"  ", "process ID is required"},
  };
  // The whole text has to be a positive number: "1; SELECT 1" is refused although it begins with a
  // digit. Two blanks are trimmed to nothing and get the message for a missing ID.
  for (const auto& c : cases) {
    auto r = KillProcess(Context::Background(), *client, c.id, true);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(ProcessesMariaDB, SleepListedCancelledThenTerminated) {
  auto& server = testing::MariaDBServer::Shared();
  auto client = OpenMySQL(Context::Background(), nullptr, ServerConfig(server, "mariadb", ""));
  ASSERT_TRUE(client) << client.error().Message();
  MYSQL* other = mysql_init(nullptr);
  // Forces TCP, because the client library would otherwise use a Unix socket for the host name
  // localhost.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(other, MYSQL_OPT_PROTOCOL, &protocol);
  ASSERT_TRUE(mysql_real_connect(other, server.Host().c_str(), server.User().c_str(), server.Password().c_str(),
                                 nullptr, static_cast<unsigned>(server.Port()), nullptr, 0));
  // The thread ID is the number the server's process list uses for this connection.
  const std::string id = std::to_string(mysql_thread_id(other));
  const std::string sql = "SELECT SLEEP(30)";
  // Sends the statement without reading its result, so it is still running while it is listed.
  ASSERT_EQ(mysql_send_query(other, sql.data(), sql.size()), 0);

  // Matching the text as well as the ID waits until the server is really running the sleep.
  auto running = WaitFor(**client, [&](const ProcessInfo& p) { return p.id == id && p.query == sql; });
  ASSERT_TRUE(running);
  EXPECT_EQ(running->command, "Query");
  EXPECT_EQ(running->user, server.User());
  EXPECT_TRUE(WaitFor(**client, [](const ProcessInfo& p) { return p.isSelf; }));

  ASSERT_TRUE(KillProcess(Context::Background(), **client, id, false));
  // An interrupted SLEEP ends at once, with 1 or with the interruption error.
  auto started = std::chrono::steady_clock::now();
  // A successful result must be fetched and freed, or the next command on this connection would
  // fail as out of sync.
  if (mysql_read_query_result(other) == 0) {
    if (MYSQL_RES* res = mysql_store_result(other)) mysql_free_result(res);
  }
  // The bound lies well below the 30 seconds of the sleep, so a kill without effect does not pass
  // as an early end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // Sleep is the server's command name for a connection waiting for work; it is unrelated to the
  // SLEEP function and is shown as the state idle.
  auto idle = WaitFor(**client, [&](const ProcessInfo& p) { return p.id == id && p.command == "Sleep"; });
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->state, "idle");

  ASSERT_TRUE(KillProcess(Context::Background(), **client, id, true));
  // After the terminate the connection cannot run anything, so the query returns a nonzero code.
  EXPECT_NE(mysql_query(other, "SELECT 1"), 0);
  mysql_close(other);

  auto bad = KillProcess(Context::Background(), **client, "-5", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid MySQL process ID \"-5\"");
  // A well-formed ID passes the local check, so this error text comes from the server.
  auto unknown = KillProcess(Context::Background(), **client, "999999", true);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().Message().find("Unknown thread id"), std::string::npos) << unknown.error().Message();
}

TEST(ProcessesSQLite, Refused) {
  testing::TempDir dir("brume-proc");
  Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = dir.NewFile("p.db");
  auto c = OpenSQLite(Context::Background(), cfg);
  ASSERT_TRUE(c);
  // There is no server behind a file, so listing and killing are both refused, each with its own
  // message.
  auto list = ListProcesses(Context::Background(), **c);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(), "SQLite is an embedded file database and has no server process list");
  auto kill = KillProcess(Context::Background(), **c, "1", true);
  ASSERT_FALSE(kill);
  EXPECT_EQ(kill.error().Message(), "killing processes is not supported for SQLite");
}

}  // namespace
}  // namespace brume::db
