/*
 * Runs submitted tasks on detached threads that share one State through a shared_ptr, so a worker
 * still has its state after the pool object is gone. Submit queues a task under mu, then wakes a
 * worker or starts one; Work takes tasks from the front and runs them with the lock released. Stop
 * sets stopping, wakes the workers and waits on done_cv until the thread count is zero. Workers
 * look at the queue before stopping, so tasks already queued still run.
 */
#include "shell/worker_pool.h"

#include <system_error>
#include <thread>

#include "base/memory.h"

namespace brume::shell {

struct WorkerPool::State {
  size_t reserve;
  std::chrono::milliseconds idle_limit;
  size_t max_threads;

  mutable std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable done_cv;
  // Guarded by mu:
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

WorkerPool::WorkerPool(size_t reserve, std::chrono::milliseconds idle_limit, size_t max_threads)
    : state_(std::make_shared<State>()) {
  state_->reserve = reserve;
  state_->idle_limit = idle_limit;
  state_->max_threads = max_threads < 1 ? 1 : max_threads;
}

WorkerPool::~WorkerPool() { Stop(std::chrono::seconds(10)); }

Result<void> WorkerPool::Submit(std::function<void()> task) {
  bool spawn = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return Fail("the application is shutting down");
    state_->queue.push_back(std::move(task));
    // The new task is already counted: with one idle worker, a first task gives 1 > 1 and wakes
    // it, while a second queued before it wakes gives 2 > 1 and starts a thread.
    if (state_->queue.size() > state_->idle && state_->threads < state_->max_threads) {
      spawn = true;
      state_->threads++;
    }
  }
  if (!spawn) {
    state_->work_cv.notify_one();
    return {};
  }
  try {
    std::thread(Work, state_).detach();
    return {};
  } catch (const std::system_error& e) {
    // Out of threads: the queued task waits for a running worker, if there is one.
    std::lock_guard lock(state_->mu);
    state_->threads--;
    if (state_->threads > 0) return {};
    state_->queue.pop_back();
    return Failf("no worker thread could be started: {}", e.code().message());
  }
}

void WorkerPool::Work(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mu);
  bool shrunk = false;
  for (;;) {
    if (state->queue.empty()) {
      if (state->stopping) break;
      state->idle++;
      bool woke =
          state->work_cv.wait_for(lock, state->idle_limit, [&] { return !state->queue.empty() || state->stopping; });
      state->idle--;
      if (!woke && state->threads > state->reserve) {
        // Just the worker that brings the count down to the reserve releases memory: with a
        // reserve of 4, that is the one leaving when threads is 5.
        shrunk = state->threads == state->reserve + 1;
        break;
      }
      continue;
    }
    auto task = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
  state->threads--;
  state->done_cv.notify_all();
  lock.unlock();
  // Back to its reserve after a load: what the load's threads freed goes back to the system.
  if (shrunk) ReleaseFreeMemory();
}

bool WorkerPool::Stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->work_cv.notify_all();
  return state_->done_cv.wait_for(lock, limit, [&] { return state_->threads == 0; });
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace brume::shell
