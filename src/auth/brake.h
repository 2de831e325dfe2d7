// Paces account-password checks, so that wrong passwords cannot be tried at full speed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace brume::auth {

// The wait before the next check after this many failed checks in a row: none for the first
// few (a typing slip), then doubling from one second up to half a minute.
std::chrono::milliseconds BrakeDelay(int failures);

// One password check at a time, each after the wait that the failures before it call for.
// A right password ends the count. Safe to use from any number of threads.
class PasswordBrake {
 public:
  using Now = std::function<Clock::time_point()>;
  // Waits the duration or until ctx ends; false when it ended.
  using Sleep = std::function<bool(const Context& ctx, std::chrono::milliseconds wait)>;

  PasswordBrake();
  PasswordBrake(Now now, Sleep sleep) : now_(std::move(now)), sleep_(std::move(sleep)) {}

  // The wait between the last failed check and the next one (zero when there is none).
  std::chrono::milliseconds Delay() const;

  // Waits for its turn and for the brake, runs check and counts its outcome; ErrCancelled
  // when ctx ends first, without running check.
  Result<void> Check(const Context& ctx, const std::function<Result<void>()>& check);

 private:
  std::chrono::milliseconds RemainingLocked() const;

  Now now_;
  Sleep sleep_;

  mutable std::mutex mu_;
  std::condition_variable turn_;
  // Guarded by mu_.
  bool busy_ = false;
  int failures_ = 0;
  Clock::time_point last_failure_{};
};

}  // namespace brume::auth
