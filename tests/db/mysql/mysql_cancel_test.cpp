// Cancelling MySQL-family work: a running statement is stopped on the server (KILL QUERY
// from another connection), a slow connect is abandoned.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "db/mysql_fixture.h"
#include "support/wait.h"

namespace brume::db::mysqltest {
namespace {

std::string RunningSleeps(const testing::MariaDBServer& server) {
  return Admin(server,
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(30)%' "
               "AND ID <> CONNECTION_ID()");
}

TEST_F(MySQLTest, CancelledStatementLeavesNothingRunning) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled once the server runs it, so that the cancel reaches a running statement.
  bool running = false;
  Clock::time_point cancelled_at;
  std::thread canceller([&, cancel = cancel] {
    running = testing::WaitUntil([&] { return RunningSleeps(Server()) != "0"; });
    cancelled_at = Clock::now();
    cancel();
  });
  auto r = client->Execute(ctx, "SELECT SLEEP(30)", 10);
  auto ended = Clock::now();
  canceller.join();
  auto took = ended - cancelled_at;
  EXPECT_TRUE(running) << "the statement never showed in the server's process list";
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].error, kQueryCancelled);
  EXPECT_LT(took, std::chrono::seconds(20));  // from the cancel, well before the sleep's 30 s
  EXPECT_EQ(RunningSleeps(Server()), "0");

  // The client goes on working with the remaining connections.
  auto after = client->Execute(Context::Background(), "SELECT 1", 10);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)[0].rows.at(0).at(0), "1");
}

TEST_F(MySQLTest, DeadlineStopsPagesAndScripts) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(400));
    auto start = Clock::now();
    auto page = client->TableData(ctx, {.table = "big", .where = "SLEEP(30) = 0"});
    EXPECT_FALSE(page);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // the sleep alone is 30 s
    cancel();
  }
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(400));
    auto r = client->Execute(ctx, "SELECT 1; SELECT SLEEP(30); SELECT 2", 10);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].error, "");
    EXPECT_EQ((*r)[1].error, kQueryCancelled);
    cancel();
  }
  EXPECT_EQ(RunningSleeps(Server()), "0");
}

TEST(MySQLConnectTest, SlowServerIsAbandonedAtTheDeadline) {
  // A listener that accepts and never greets.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  Config cfg;
  cfg.kind = "mysql";
  cfg.port = ntohs(addr.sin_port);
  cfg.user = "nobody";
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto start = Clock::now();
  auto client = OpenMySQL(ctx, nullptr, cfg);
  auto took = Clock::now() - start;
  cancel();
  close(fd);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().Is(kDeadlineExceeded)) << client.error().Message();
  EXPECT_LT(took, std::chrono::seconds(6));  // the library's own limit is 10 s
}

}  // namespace
}  // namespace brume::db::mysqltest
