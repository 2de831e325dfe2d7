// Threads for bound calls. A call never waits for another while fewer than max_threads run:
// when every worker is busy a new one starts, and workers beyond a small reserve end after
// a while without work. At max_threads, or when the system refuses a new thread, tasks
// wait in the queue for the next free worker. When a load is over and the pool is back to
// its reserve, the heap's free pages go back to the system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"

namespace brume::shell {

class WorkerPool {
 public:
  explicit WorkerPool(size_t reserve = 4, std::chrono::milliseconds idle_limit = std::chrono::seconds(30),
                      size_t max_threads = 512);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on a worker thread. Fails once the pool is stopping, or when no worker exists
  // and none can be started; never throws.
  Result<void> Submit(std::function<void()> task);

  // Refuses new tasks, lets queued and running ones finish, and waits up to `limit` for the
  // workers to end. False when some were still running at the limit.
  bool Stop(std::chrono::milliseconds limit);

  // Worker threads now running (busy or idle).
  size_t Threads() const;

 private:
  struct State;
  static void Work(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;  // shared with the workers, which may outlive a timed-out Stop
};

}  // namespace brume::shell
