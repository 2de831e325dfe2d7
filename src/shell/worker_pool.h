// Threads for bound calls. A call never waits for another: when every worker is busy a new
// one starts, and workers beyond a small reserve end after a while without work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace brume::shell {

class WorkerPool {
 public:
  explicit WorkerPool(size_t reserve = 4, std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on a worker thread; false once the pool is stopping.
  bool Submit(std::function<void()> task);

  // Refuses new tasks, lets queued and running ones finish, and waits up to `limit` for the
  // workers to end. False when some were still running at the limit.
  bool Stop(std::chrono::milliseconds limit);

 private:
  struct State;
  static void Work(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;  // shared with the workers, which may outlive a timed-out Stop
};

}  // namespace brume::shell
