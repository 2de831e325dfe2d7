// Waiting for an event in tests: poll until it happened, with a deadline generous enough for
// a busy two-core machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace brume::testing {

// Polls until pred holds or the limit passes; returns whether it held.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace brume::testing
