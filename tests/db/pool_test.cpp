// The connection pool: its limit, waiting callers, idle closing and discarded connections.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/pool.h"
#include "support/wait.h"

namespace brume::db {
namespace {

struct FakeConn {
  explicit FakeConn(std::atomic<int>& live) : live_(live) { live_++; }
  ~FakeConn() { live_--; }
  bool Healthy() const { return healthy; }
  bool Lost() const { return lost; }
  bool healthy = true;
  // The server ended it while it waited; nothing shows until it is used.
  bool dead = false;
  bool lost = false;
  std::atomic<int>& live_;
};

class PoolTest : public ::testing::Test {
 protected:
  Pool<FakeConn>::Opener Opener() {
    return [this](const Context&) -> Result<std::shared_ptr<FakeConn>> {
      opened_++;
      if (fail_open_) return Fail("cannot connect");
      return std::make_shared<FakeConn>(live_);
    };
  }
  std::atomic<int> live_{0};
  std::atomic<int> opened_{0};
  bool fail_open_ = false;
};

// A read whose pooled connection had died runs once more on a new connection; a read that
// failed otherwise, or on a connection opened for it, or that refuses, is not run again.
TEST_F(PoolTest, RetryLostRead) {
  struct Case {
    std::string name;
    bool pooled;       // the first connection had waited in the pool
    bool dead;         // and the server had ended it meanwhile
    bool other_error;  // the read fails for a reason of its own
    bool refuse;       // the read says it may not run again
    int runs;
    bool ok;
  } cases[] = {
      {"dead pooled connection", true, true, false, false, 2, true},
      {"live pooled connection", true, false, false, false, 1, true},
      {"statement error", true, false, true, false, 1, false},
      {"refused", true, true, false, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pool<FakeConn> pool(Opener(), {2, std::chrono::minutes(5)});
    if (c.pooled) {
      auto first = pool.Acquire(Context::Background());
      ASSERT_TRUE(first);
      (*first)->dead = c.dead;
    }
    const int opened_before = opened_.load();
    int runs = 0;
    auto read = [&](Pool<FakeConn>::Lease& lease) -> Result<int> {
      runs++;
      if (lease->dead) {
        lease->lost = true;
        return Fail("server closed the connection unexpectedly");
      }
      if (c.other_error) return Fail("syntax error");
      return 42;
    };
    auto got = RetryLostRead(Context::Background(), pool, read, [&] { return !c.refuse; });
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(*got, 42);
    }
    if (c.runs == 2) {
      EXPECT_EQ(opened_.load(), opened_before + 1) << "the second run had a new connection";
    }
  }
  // A connection opened for the read itself is not tried again: it was not lost while waiting.
  Pool<FakeConn> pool(Opener(), {2, std::chrono::minutes(5)});
  int runs = 0;
  auto lost_at_once = [&](Pool<FakeConn>::Lease& lease) -> Result<int> {
    runs++;
    lease->lost = true;
    return Fail("server closed the connection unexpectedly");
  };
  EXPECT_FALSE(RetryLostRead(Context::Background(), pool, lost_at_once));
  EXPECT_EQ(runs, 1);
}

TEST_F(PoolTest, ReusesAndLimits) {
  Pool<FakeConn> pool(Opener(), {2, std::chrono::minutes(5)});
  {
    auto a = pool.Acquire(Context::Background());
    ASSERT_TRUE(a);
  }
  auto a = pool.Acquire(Context::Background());
  auto b = pool.Acquire(Context::Background());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(opened_.load(), 2);  // the first one came back and was reused

  // A third caller waits until its context ends...
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  auto waited = pool.Acquire(ctx);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(kDeadlineExceeded));

  // ...or until a connection comes back.
  std::jthread giver([&a, &pool] {
    EXPECT_TRUE(testing::WaitUntil([&] { return pool.WaitingCount() == 1; })) << "nobody waited";
    a->Release();
  });
  auto c = pool.Acquire(Context::Background());
  ASSERT_TRUE(c);
  EXPECT_EQ(opened_.load(), 2);
}

TEST_F(PoolTest, DiscardedAndUnhealthyConnectionsAreClosed) {
  Pool<FakeConn> pool(Opener(), {3, std::chrono::minutes(5)});
  {
    auto a = pool.Acquire(Context::Background());
    a->Discard();
  }
  EXPECT_EQ(live_.load(), 0);
  EXPECT_EQ(pool.OpenCount(), 0);
  {
    auto b = pool.Acquire(Context::Background());
    (*b)->healthy = false;
  }
  EXPECT_EQ(live_.load(), 0);
  fail_open_ = true;
  auto failed = pool.Acquire(Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "cannot connect");
  EXPECT_EQ(pool.OpenCount(), 0);
}

TEST_F(PoolTest, KeepsAtMostMaxIdle) {
  Pool<FakeConn> pool(Opener(), {4, std::chrono::minutes(5), 1});
  {
    auto a = pool.Acquire(Context::Background());
    auto b = pool.Acquire(Context::Background());
    auto c = pool.Acquire(Context::Background());
  }
  EXPECT_EQ(pool.IdleCount(), 1);
  EXPECT_EQ(live_.load(), 1);
}

TEST_F(PoolTest, IdleConnectionsAreClosed) {
  Pool<FakeConn> pool(Opener(), {4, std::chrono::milliseconds(100)});
  {
    auto a = pool.Acquire(Context::Background());
    auto b = pool.Acquire(Context::Background());
  }
  EXPECT_EQ(pool.IdleCount(), 2);
  EXPECT_TRUE(testing::WaitUntil([&] { return pool.IdleCount() == 0 && live_.load() == 0; }))
      << pool.IdleCount() << " idle, " << live_.load() << " open";
}

TEST_F(PoolTest, CloseWakesWaitersAndClosesReturns) {
  auto pool = std::make_unique<Pool<FakeConn>>(Opener(), PoolLimits{1, std::chrono::minutes(5)});
  auto held = pool->Acquire(Context::Background());
  ASSERT_TRUE(held);
  std::optional<Error> waiter_error;
  std::jthread waiter([&] {
    auto r = pool->Acquire(Context::Background());
    if (!r) waiter_error = r.error();
  });
  EXPECT_TRUE(testing::WaitUntil([&] { return pool->WaitingCount() == 1; })) << "the waiter never waited";
  pool->Close();
  waiter.join();
  ASSERT_TRUE(waiter_error);
  EXPECT_TRUE(waiter_error->Is(kPoolClosed));
  held->Release();
  EXPECT_EQ(live_.load(), 0);
}

}  // namespace
}  // namespace brume::db
