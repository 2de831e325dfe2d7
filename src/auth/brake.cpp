/*
 * Runs password checks one at a time, each after a delay that grows with the failures in a row.
 * Check claims the turn through busy_, sleeps out the rest of the delay, runs the caller's check
 * with the mutex free, then records the outcome; a success resets the count.
 */
#include "auth/brake.h"

#include <algorithm>

#include "auth/authenticator.h"

namespace brume::auth {

namespace {

using std::chrono::milliseconds;

constexpr int kFreeFailures = 3;
constexpr milliseconds kFirstDelay{1000};
constexpr milliseconds kLongestDelay{30000};

}  // namespace

milliseconds BrakeDelay(int failures) {
  if (failures < kFreeFailures) return milliseconds(0);
  const int doublings = std::min(failures - kFreeFailures, 16);  // far past the cap, never overflows
  // 3 failures give 1 s, 5 give 4 s, and 8 would give 32 s but are held to 30 s.
  return std::min(kFirstDelay * (int64_t{1} << doublings), kLongestDelay);
}

PasswordBrake::PasswordBrake()
    : PasswordBrake([] { return Clock::now(); },
                    [](const Context& ctx, milliseconds wait) { return ctx.SleepFor(wait); }) {}

milliseconds PasswordBrake::RemainingLocked() const {
  const milliseconds delay = BrakeDelay(failures_);
  if (delay.count() == 0) return delay;
  const auto passed = std::chrono::duration_cast<milliseconds>(now_() - last_failure_);
  return std::max(delay - passed, milliseconds(0));
}

milliseconds PasswordBrake::Delay() const {
  std::lock_guard lock(mu_);
  return BrakeDelay(failures_);
}

Result<void> PasswordBrake::Check(const Context& ctx, const std::function<Result<void>()>& check) {
  // Registered before taking the lock: on an ended context it runs at once, here.
  CancelHook hook = ctx.OnCancel([this] {
    // Without the lock, the wake-up could fall between a waiter's test of ctx and its sleep, and
    // be lost.
    std::lock_guard lock(mu_);
    turn_.notify_all();
  });
  milliseconds wait;
  {
    std::unique_lock lock(mu_);
    turn_.wait(lock, [&] { return !busy_ || ctx.Done(); });
    if (ctx.Done()) return Fail(kErrCancelled);
    busy_ = true;
    wait = RemainingLocked();
  }
  struct Release {
    PasswordBrake* brake;
    ~Release() {
      std::lock_guard lock(brake->mu_);
      brake->busy_ = false;
      brake->turn_.notify_all();
    }
  } release{this};

  if (wait.count() > 0 && !sleep_(ctx, wait)) return Fail(kErrCancelled);
  Result<void> result = check();
  // Declared after release, so it unlocks first; Release's destructor then takes mu_ without
  // deadlocking.
  std::lock_guard lock(mu_);
  if (result) {
    failures_ = 0;
  } else {
    ++failures_;
    last_failure_ = now_();
  }
  return result;
}

}  // namespace brume::auth
