// Background tasks that outlive the request that started them (history entries, records
// after a write). Each runs on a thread of its own; Wait lets tests and shutdown see them
// finished.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace brume::services {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks() { Wait(); }
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs fn on a new thread.
  void Go(std::function<void()> fn);
  // Waits until every task started so far has ended.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_:
  int running_ = 0;
};

}  // namespace brume::services
