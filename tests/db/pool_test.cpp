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
  bool healthy = true;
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
  std::jthread giver([&a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
  EXPECT_EQ(failed.error().message(), "cannot connect");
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
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pool->Close();
  waiter.join();
  ASSERT_TRUE(waiter_error);
  EXPECT_TRUE(waiter_error->Is(kPoolClosed));
  held->Release();
  EXPECT_EQ(live_.load(), 0);
}

}  // namespace
}  // namespace brume::db
