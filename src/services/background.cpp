/*
 * Runs functions on detached threads, counted under one mutex so that a waiter can sleep until
 * none is left.
 */
#include "services/background.h"

#include <thread>
#include <utility>

namespace brume::services {

void BackgroundTasks::Go(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    // Counted before the thread starts, so a Wait right after Go cannot miss it.
    running_++;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(mu_);
    // Notified with the lock held, so a waiter cannot return and destroy cv_ during the call.
    if (--running_ == 0) cv_.notify_all();
  }).detach();
}

void BackgroundTasks::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace brume::services
