// The Redis client list and CLIENT KILL: the CLIENT LIST text read as processes (case table)
// and, on a real redis-server, another client listed with its name, the own connection
// marked, then ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/redis/redis_client.h"
#include "support/servers.h"
#include "tools/processes.h"

namespace brume::db {
namespace {

using brume::testing::RedisServer;

TEST(RedisProcesses, ParseClientList) {
  // Each line tries one irregularity: leading spaces, a blank line, an empty name with an
  // unreadable age and a CRLF ending, a missing id, and a repeated id with a fractional age.
  const std::string text =
      "  id=7 addr=127.0.0.1:5100 laddr=127.0.0.1:6379 fd=8 name=worker age=12 idle=1 flags=N db=3 cmd=blpop "
      "user=default\n"
      "\n"
      "id=9 addr=10.0.0.2:4000 name= age=x idle=2 db=0 cmd=client|list user=app\r\n"
      "addr=10.0.0.3:1 age=5 idle=0 cmd=get\n"
      "id=11 id=12 idle=zz age=0.5\n";
  auto list = ParseRedisClientList(text, 9);
  // The blank line and the line without an id give no entry, which leaves clients 7, 9 and 12.
  ASSERT_EQ(list.size(), 3u);
  struct Want {
    std::string id, user, host, database, command, application, state;
    double ageMs;
    bool isSelf;
  };
  // Ages are seconds turned into milliseconds: 12 gives 12000, 0.5 gives 500 and the unreadable x
  // gives 0. One idle second still counts as active and two as idle, while zz falls back to
  // active. Of id=11 id=12 the later one wins.
  const std::vector<Want> want = {
      {"7", "default", "127.0.0.1:5100", "3", "blpop", "worker", "active", 12000, false},
      {"9", "app", "10.0.0.2:4000", "0", "client|list", "", "idle", 0, true},
      {"12", "", "", "", "", "", "active", 500, false},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].id, want[i].id);
    EXPECT_EQ(list[i].user, want[i].user);
    EXPECT_EQ(list[i].host, want[i].host);
    EXPECT_EQ(list[i].database, want[i].database);
    EXPECT_EQ(list[i].command, want[i].command);
    // CLIENT LIST carries no statement text, so the command name serves as the query too.
    EXPECT_EQ(list[i].query, want[i].command);
    EXPECT_EQ(list[i].application, want[i].application);
    EXPECT_EQ(list[i].state, want[i].state);
    EXPECT_EQ(list[i].ageMs, want[i].ageMs) << "the connection's age";
    EXPECT_EQ(list[i].durationMs, 0) << "no query duration";
    EXPECT_EQ(list[i].isSelf, want[i].isSelf);
    EXPECT_TRUE(list[i].waitEvent.empty());
  }
  EXPECT_TRUE(ParseRedisClientList("", 1).empty());
  // An own ID of 0 marks nobody as self, and a last line without a newline is still read.
  EXPECT_FALSE(ParseRedisClientList("id=9 idle=0", 0)[0].isSelf);
}

TEST(RedisProcesses, ListAndKillOnARealServer) {
  Config cfg;
  cfg.kind = "redis";
  cfg.host = RedisServer::Shared().Host();
  cfg.port = RedisServer::Shared().Port();
  // A database other than 0 shows that the listed number comes from the connection.
  cfg.database = "10";
  auto client = RedisClient::Open(Context(), nullptr, cfg);
  ASSERT_TRUE(client) << client.error().Message();
  // The victim needs a connection of its own, so that killing it leaves the client able to list
  // again.
  auto other = (*client)->Dedicated(Context());
  ASSERT_TRUE(other) << other.error().Message();
  ASSERT_TRUE(other->Do(Context(), {"CLIENT", "SETNAME", "worker"}));

  auto list = ListProcesses(Context(), **client);
  ASSERT_TRUE(list) << list.error().Message();
  const ProcessInfo* worker = nullptr;
  int selves = 0;
  for (const auto& p : *list) {
    if (p.application == "worker") worker = &p;
    if (p.isSelf) {
      ++selves;
      // The connection that answers the listing sees its own command in progress.
      EXPECT_EQ(p.command, "client|list");
    }
  }
  EXPECT_EQ(selves, 1);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->database, "10");
  EXPECT_EQ(worker->user, "default");

  // Copied because the ID is used again after its client has gone.
  const std::string worker_id = worker->id;
  // Cancel and terminate both end the connection.
  ASSERT_TRUE(KillProcess(Context(), **client, "  " + worker->id + " ", false));
  // The server closes the connection on its next turn.
  bool gone = false;
  // At least 30 seconds of waiting in the worst case: 1500 rounds of 20 ms.
  for (int i = 0; i < 1500 && !gone; ++i) {
    auto now = ListProcesses(Context(), **client);
    ASSERT_TRUE(now);
    gone = std::none_of(now->begin(), now->end(), [&](const ProcessInfo& p) { return p.application == "worker"; });
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(other->Do(Context(), {"PING"}));
  auto again = KillProcess(Context(), **client, worker_id, true);
  ASSERT_FALSE(again);
  // The server answers 0 killed rather than an error: still a failure.
  EXPECT_EQ(again.error().Message(), fmt::format("no Redis client with ID {} (already disconnected)", worker_id));

  // These are refused as malformed, with a different message from a well-formed ID that no client
  // has.
  for (const char* bad : {"0", "-5", "abc", "1.5"}) {
    auto refused = KillProcess(Context(), **client, bad, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), fmt::format("invalid Redis client ID \"{}\"", bad));
  }
  // Blanks are trimmed first, so a lone space counts as a missing ID.
  EXPECT_EQ(KillProcess(Context(), **client, " ", true).error().Message(), "process ID is required");
}

}  // namespace
}  // namespace brume::db
