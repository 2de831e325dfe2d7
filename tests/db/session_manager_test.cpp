// The session manager over real SQLite files and the shared PostgreSQL server: replacing and
// closing sessions, per-database connections, typed lookups and throw-away tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/random.h"
#include "db/session_manager.h"
#include "server_config.h"
#include "support/servers.h"

namespace brume::db {
namespace {

class SessionManagerTest : public ::testing::Test {
 protected:
  Target SQLiteTarget(std::string key, std::string file) {
    Target t;
    t.key = std::move(key);
    t.name = "lite";
    t.env = "local";
    t.config.kind = "sqlite";
    t.config.file_path = dir_.NewFile(file);
    return t;
  }
  testing::TempDir dir_{"brume-sessions"};
};

TEST_F(SessionManagerTest, OpenLookupAndReplace) {
  Manager m;
  auto first = m.Open(Context(), SQLiteTarget("conn:a", "a.sqlite"));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ((*first)->key, "conn:a");
  EXPECT_EQ((*first)->name, "lite");
  EXPECT_EQ(m.Keys(), std::vector<std::string>{"conn:a"});

  auto by_default = m.Conn(Context(), "conn:a", "");
  auto by_name = m.Conn(Context(), "conn:a", "");
  ASSERT_TRUE(by_default && by_name);
  EXPECT_EQ(by_default->conn.get(), by_name->conn.get());
  EXPECT_EQ(by_default->session.get(), first->get());

  // Replacing: lookups after the registration get the new session; the old one is closed
  // in the background and refuses to open anything afterwards.
  auto second = m.Open(Context(), SQLiteTarget("conn:a", "b.sqlite"));
  ASSERT_TRUE(second);
  EXPECT_EQ(m.Session("conn:a").value().get(), second->get());
  m.WaitClosing();
  auto late = (*first)->Client(Context(), "");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(kErrNotConnected));

  // A reconnect whose default database fails leaves the registered session as it was.
  Target broken = SQLiteTarget("conn:a", "missing-folder/x.sqlite");
  auto failed = m.Open(Context(), broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(m.Session("conn:a").value().get(), second->get());
  EXPECT_TRUE(m.Client(Context(), "conn:a", ""));

  m.Close("conn:a");
  m.Close("conn:a");  // nothing left: no effect
  auto gone = m.Conn(Context(), "conn:a", "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "not connected");
  m.CloseAll();
  EXPECT_TRUE(m.Keys().empty());
}

TEST_F(SessionManagerTest, KindsAndTunnels) {
  Manager m;
  Target t = SQLiteTarget("instance:x", "k.sqlite");
  t.config.ssh.enabled = true;  // a file database never opens a tunnel
  ASSERT_TRUE(m.Open(Context(), t));
  EXPECT_TRUE(m.Client(Context(), "instance:x", ""));
  auto redis = m.Redis(Context(), "instance:x", "");
  ASSERT_FALSE(redis);
  EXPECT_EQ(redis.error().Message(), "this connection isn't that kind of database");
  EXPECT_TRUE(m.Mongo(Context(), "instance:x", "").error().Is(kErrWrongKind));

  Target odd = SQLiteTarget("conn:odd", "o.sqlite");
  odd.config.kind = "oracle";
  auto unsupported = m.Open(Context(), odd);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().Message(), "unsupported database kind \"oracle\"");
  EXPECT_EQ(DialName("conn:ab12"), "brume-conn-ab12");
}

// Concurrent first requests for one database wait for each other and share one connection.
TEST_F(SessionManagerTest, ConcurrentLookupsShareOneConnection) {
  Manager m;
  auto& pg = testing::PostgresServer::Shared();
  Target t;
  t.key = "conn:pg";
  t.config = ServerConfig(pg, "postgres", "postgres");
  t.config.ssl_mode = "disable";
  ASSERT_TRUE(m.Open(Context(), t));
  std::vector<std::thread> threads;
  std::vector<const Conn*> seen(8);
  for (auto& slot : seen) {
    threads.emplace_back([&m, &slot] {
      auto c = m.Conn(Context(), "conn:pg", "template1");
      slot = c ? c->conn.get() : nullptr;
    });
  }
  for (auto& th : threads) th.join();
  for (const Conn* c : seen) {
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(c, seen[0]);
  }
  auto other = m.Conn(Context(), "conn:pg", "");
  ASSERT_TRUE(other);
  EXPECT_NE(other->conn.get(), seen[0]) << "another database, another connection";
  EXPECT_EQ(other->conn->Database(), "postgres");
  // A failing non-default database leaves the session and its connections as they are.
  EXPECT_FALSE(m.Conn(Context(), "conn:pg", "no_such_db_" + NewID()));
  EXPECT_EQ(m.Conn(Context(), "conn:pg", "template1").value().conn.get(), seen[0]);
  m.CloseAll();
}

TEST_F(SessionManagerTest, TestRegistersNothing) {
  Manager m;
  ASSERT_TRUE(m.Open(Context(), SQLiteTarget("conn:kept", "kept.sqlite")));
  auto& pg = testing::PostgresServer::Shared();
  Config cfg = ServerConfig(pg, "postgres", "postgres");
  cfg.ssl_mode = "disable";
  EXPECT_TRUE(db::Test(Context(), cfg));
  cfg.password = "wrong";
  EXPECT_FALSE(db::Test(Context(), cfg));
  EXPECT_EQ(m.Keys(), std::vector<std::string>{"conn:kept"});
  Config tunnelled = cfg;
  tunnelled.ssh.enabled = true;
  auto refused = db::Test(Context(), tunnelled);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("SSH"), std::string::npos);
}

}  // namespace
}  // namespace brume::db
