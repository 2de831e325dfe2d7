// The pacing of account-password checks: its schedule, its count across callers, one check
// at a time, and the prompts of the platform authenticator while it holds checks back.
#include "auth/brake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/authenticator.h"
#include "auth/pam_fixture.h"

namespace brume::auth {
namespace {

using std::chrono::milliseconds;

TEST(BrakeDelay, Schedule) {
  struct Case {
    int failures;
    int64_t ms;
  };
  for (const Case& c : std::vector<Case>{{-1, 0},
                                         {0, 0},
                                         {1, 0},
                                         {2, 0},
                                         {3, 1000},
                                         {4, 2000},
                                         {5, 4000},
                                         {6, 8000},
                                         {7, 16000},
                                         {8, 30000},
                                         {40, 30000},
                                         {INT_MAX, 30000}}) {
    EXPECT_EQ(BrakeDelay(c.failures).count(), c.ms) << c.failures;
  }
}

// A clock that moves only when the brake sleeps (or the test says so), and the waits asked for.
struct FakeTime {
  std::mutex mu;
  Clock::time_point now{};
  std::vector<int64_t> sleeps;
  bool wake = true;  // false: a sleep reports the caller's end

  std::shared_ptr<PasswordBrake> Brake() {
    return std::make_shared<PasswordBrake>(
        [this] {
          std::lock_guard lock(mu);
          return now;
        },
        [this](const Context&, milliseconds wait) {
          std::lock_guard lock(mu);
          sleeps.push_back(wait.count());
          if (wake) now += wait;
          return wake;
        });
  }
  void Advance(milliseconds by) {
    std::lock_guard lock(mu);
    now += by;
  }
  std::vector<int64_t> Sleeps() {
    std::lock_guard lock(mu);
    return sleeps;
  }
};

Result<void> Wrong() { return Fail("Authentication failure"); }
Result<void> Right() { return {}; }

TEST(PasswordBrake, WaitsLongerAfterEachFailureAndForgetsOnSuccess) {
  FakeTime time;
  auto brake = time.Brake();
  for (int i = 0; i < 3; i++) EXPECT_FALSE(brake->Check(Context(), Wrong));
  EXPECT_TRUE(time.Sleeps().empty());
  EXPECT_EQ(brake->Delay().count(), 1000);

  EXPECT_FALSE(brake->Check(Context(), Wrong));
  EXPECT_EQ(time.Sleeps(), (std::vector<int64_t>{1000}));
  // Time spent typing the next password counts towards the wait.
  time.Advance(milliseconds(500));
  EXPECT_FALSE(brake->Check(Context(), Wrong));
  time.Advance(milliseconds(5000));
  EXPECT_TRUE(brake->Check(Context(), Right));
  // The wait had passed already.
  EXPECT_EQ(time.Sleeps(), (std::vector<int64_t>{1000, 1500}));

  // A right password starts the count again.
  EXPECT_EQ(brake->Delay().count(), 0);
  for (int i = 0; i < 3; i++) EXPECT_FALSE(brake->Check(Context(), Wrong));
  EXPECT_EQ(time.Sleeps().size(), 2u);
}

TEST(PasswordBrake, ACallerThatGivesUpWhileBrakedChecksNothing) {
  FakeTime time;
  auto brake = time.Brake();
  for (int i = 0; i < 3; i++) EXPECT_FALSE(brake->Check(Context(), Wrong));
  time.wake = false;
  bool ran = false;
  auto given_up = brake->Check(Context(), [&] {
    ran = true;
    return Right();
  });
  ASSERT_FALSE(given_up);
  EXPECT_TRUE(given_up.error().Is(kErrCancelled));
  EXPECT_FALSE(ran);

  auto [ended, cancel] = WithCancel(Context());
  cancel();
  auto refused = brake->Check(ended, [&] {
    ran = true;
    return Right();
  });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kErrCancelled));
  EXPECT_FALSE(ran);
  EXPECT_EQ(brake->Delay().count(), 1000);  // neither counted
}

// Many callers at once (pages, windows): never two checks together, and every failure counts
// towards the same brake.
TEST(PasswordBrake, ChecksRunOneAtATimeAndCountTogether) {
  FakeTime time;
  auto brake = time.Brake();
  std::atomic<int> active{0}, most{0}, ran{0};
  auto check = [&] {
    int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    for (int i = 0; i < 50; i++) std::this_thread::yield();
    ++ran;
    --active;
    return Wrong();
  };
  constexpr int kThreads = 8, kChecks = 25;
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < kThreads; t++) {
      callers.emplace_back([&] {
        for (int i = 0; i < kChecks; i++) (void)brake->Check(Context(), check);
      });
    }
  }
  EXPECT_EQ(ran.load(), kThreads * kChecks);
  EXPECT_EQ(most.load(), 1);
  // All but the first three failures waited, each as the count since the last success says.
  auto sleeps = time.Sleeps();
  ASSERT_EQ(sleeps.size(), size_t(kThreads * kChecks - 3));
  for (size_t i = 0; i < sleeps.size(); i++) EXPECT_EQ(sleeps[i], BrakeDelay(int(i) + 3).count()) << i;
}

// The platform authenticator checks through its brake and says in the prompt why a check waits.
TEST(PasswordBrake, PromptsSayHowLongTheNextCheckWaits) {
  testing::PamServices services;
  FakeTime time;
  auto brake = time.Brake();
  std::mutex mu;
  std::vector<std::string> notices;
  auto make = [&](const char* service) {
    return System(SystemOptions{.ask = [&](const Context&, const PasswordPrompt& prompt) -> Result<std::string> {
                                  std::lock_guard lock(mu);
                                  notices.push_back(prompt.notice);
                                  return std::string("guess");
                                },
                                .pam_service = service,
                                .pam_confdir = services.Dir(),
                                .brake = brake});
  };
  System deny = make("brume-deny");
  System permit = make("brume-permit");

  // A failed approval ends after three wrong passwords; asking again only meets the brake.
  EXPECT_FALSE(deny.Authenticate(Context(), "Apply"));
  EXPECT_FALSE(deny.Authenticate(Context(), "Apply"));
  EXPECT_EQ(time.Sleeps(), (std::vector<int64_t>{1000, 2000, 4000}));
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "",
                         "Incorrect password — try again.",
                         "Incorrect password — try again.",
                         "Too many incorrect passwords — the next one is checked 1 second after the last.",
                         "Too many incorrect passwords — the next one is checked 2 seconds after the last.",
                         "Too many incorrect passwords — the next one is checked 4 seconds after the last.",
                     }));

  // Another prompt (another page) shares the count; a right password ends it.
  ASSERT_TRUE(permit.Authenticate(Context(), "Apply"));
  EXPECT_EQ(time.Sleeps().back(), 8000);
  EXPECT_EQ(notices.back(), "Too many incorrect passwords — the next one is checked 8 seconds after the last.");
  EXPECT_FALSE(deny.Authenticate(Context(), "Apply"));
  EXPECT_EQ(time.Sleeps().size(), 4u);
  EXPECT_EQ(notices.back(), "Incorrect password — try again.");
}

}  // namespace
}  // namespace brume::auth
