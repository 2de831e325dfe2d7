// A gate a test opens: calls that reach it wait on a lock, not on the processor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brume::shell {

class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitArrived(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; });
  }
  int Arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

// Opens the gate when it goes: no call stays blocked behind a failed assertion.
struct GateOpener {
  Gate& gate;
  ~GateOpener() { gate.Open(); }
};

}  // namespace brume::shell
