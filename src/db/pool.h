// A connection pool of our own, shared by the generic SQL client and the PostgreSQL
// client: a limit on open connections, idle connections closed after a while, callers
// waiting for a free connection until their context ends, and connections that are not
// healthy (or that a caller marked) discarded instead of reused.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brume::db {

struct PoolLimits {
  int max_open = 4;
  Clock::duration idle_timeout = std::chrono::minutes(5);
  int max_idle = 0;  // idle connections kept; 0: no limit beyond max_open
};

inline const Sentinel kPoolClosed{"database is closed"};

// C needs `bool Healthy() const` (and `bool Lost() const` for RetryLostRead).
template <class C>
class Pool {
 public:
  using Opener = std::function<Result<std::shared_ptr<C>>(const Context& ctx)>;

 private:
  struct Idle {
    std::shared_ptr<C> conn;
    Clock::time_point since;
  };
  struct State {
    Opener open;
    PoolLimits limits;
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu:
    bool closed = false;
    int open_count = 0;     // idle + in use + being opened
    int waiting = 0;        // callers waiting for a connection to come back
    std::deque<Idle> idle;  // most recently released at the back
  };

 public:
  // A connection taken from the pool; goes back (or is closed) when destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(std::shared_ptr<State> state, std::shared_ptr<C> conn, bool reused = false)
        : state_(std::move(state)), conn_(std::move(conn)), reused_(reused) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        Release();
        state_ = std::move(other.state_);
        conn_ = std::move(other.conn_);
        discard_ = other.discard_;
        reused_ = other.reused_;
      }
      return *this;
    }
    ~Lease() { Release(); }

    C* operator->() const { return conn_.get(); }
    C& operator*() const { return *conn_; }
    const std::shared_ptr<C>& Get() const { return conn_; }
    // The connection is closed instead of reused (cancelled statement, unknown state).
    void Discard() { discard_ = true; }
    // The connection had waited in the pool (it may have been lost meanwhile).
    bool Reused() const { return reused_; }

    void Release() {
      if (!state_) return;
      std::shared_ptr<C> drop;
      {
        std::lock_guard lock(state_->mu);
        const int max_idle = state_->limits.max_idle;
        if (state_->closed || discard_ || !conn_->Healthy() ||
            (max_idle > 0 && static_cast<int>(state_->idle.size()) >= max_idle)) {
          state_->open_count--;
          drop = std::move(conn_);
        } else {
          state_->idle.push_back(Idle{std::move(conn_), Clock::now()});
        }
      }
      state_->cv.notify_all();
      state_.reset();
      conn_.reset();
      drop.reset();  // closing may wait on the network: outside the lock
    }

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<C> conn_;
    bool discard_ = false;
    bool reused_ = false;
  };

  Pool(Opener open, PoolLimits limits) : state_(std::make_shared<State>()) {
    state_->open = std::move(open);
    state_->limits = limits;
    reaper_ = std::jthread([state = state_](std::stop_token stop) { Reap(state, stop); });
  }
  ~Pool() { Close(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A free connection, a new one while under the limit, or waits for one to come back.
  // fresh: never one that waited in the pool; those found are closed instead.
  Result<Lease> Acquire(const Context& ctx, bool fresh = false) {
    State& s = *state_;
    std::weak_ptr<State> weak = state_;
    CancelHook hook = ctx.OnCancel([weak] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mu);
        state->cv.notify_all();
      }
    });
    std::unique_lock lock(s.mu);
    for (;;) {
      if (s.closed) return Fail(kPoolClosed);
      if (ctx.Done()) return Fail(ctx.Err().error());
      while (!s.idle.empty()) {
        Idle idle = std::move(s.idle.back());
        s.idle.pop_back();
        if (!fresh && idle.conn->Healthy()) return Lease(state_, std::move(idle.conn), true);
        s.open_count--;
        lock.unlock();
        idle.conn.reset();
        lock.lock();
      }
      if (s.open_count < s.limits.max_open) {
        s.open_count++;
        lock.unlock();
        auto conn = s.open(ctx);
        if (!conn) {
          {
            std::lock_guard relock(s.mu);
            s.open_count--;
          }
          s.cv.notify_all();
          return Fail(conn.error());
        }
        return Lease(state_, std::move(*conn));
      }
      s.waiting++;
      s.cv.wait(lock);
      s.waiting--;
    }
  }

  // Closes idle connections now and the others when they come back; later acquires fail.
  void Close() {
    std::deque<Idle> drop;
    {
      std::lock_guard lock(state_->mu);
      if (state_->closed) return;
      state_->closed = true;
      drop.swap(state_->idle);
      state_->open_count -= static_cast<int>(drop.size());
    }
    state_->cv.notify_all();
    reaper_.request_stop();
    if (reaper_.joinable()) reaper_.join();
    drop.clear();
  }

  // Open connections (idle, in use and being opened).
  int OpenCount() const {
    std::lock_guard lock(state_->mu);
    return state_->open_count;
  }
  int IdleCount() const {
    std::lock_guard lock(state_->mu);
    return static_cast<int>(state_->idle.size());
  }
  // Callers waiting in Acquire (for tests).
  int WaitingCount() const {
    std::lock_guard lock(state_->mu);
    return state_->waiting;
  }

 private:
  // Closes connections idle for longer than the limit.
  static void Reap(const std::shared_ptr<State>& state, std::stop_token stop) {
    std::stop_callback wake(stop, [&state] {
      std::lock_guard l(state->mu);
      state->cv.notify_all();
    });
    std::unique_lock lock(state->mu);
    while (!stop.stop_requested() && !state->closed) {
      auto now = Clock::now();
      std::vector<std::shared_ptr<C>> drop;
      auto& idle = state->idle;
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - it->since >= state->limits.idle_timeout) {
          drop.push_back(std::move(it->conn));
          it = idle.erase(it);
          state->open_count--;
        } else {
          ++it;
        }
      }
      if (!drop.empty()) {
        lock.unlock();
        drop.clear();
        state->cv.notify_all();
        lock.lock();
        continue;
      }
      auto wake_at = now + state->limits.idle_timeout;
      for (const auto& entry : idle) wake_at = std::min(wake_at, entry.since + state->limits.idle_timeout);
      state->cv.wait_until(lock, wake_at);
    }
  }

  std::shared_ptr<State> state_;
  std::jthread reaper_;
};

// Runs a read, fn(lease), on a pooled connection. When it fails because that connection,
// taken from the pool, had been lost (the server ended it while it waited there), the read
// runs once more on a newly opened one: it never reached the server, so running it again
// changes nothing. may_retry lets a read that already handed out rows refuse. Writes never
// come here.
template <class C, class Fn>
auto RetryLostRead(const Context& ctx, Pool<C>& pool, Fn&& fn, const std::function<bool()>& may_retry = {})
    -> decltype(fn(std::declval<typename Pool<C>::Lease&>())) {
  auto lease = BRUME_TRY(pool.Acquire(ctx));
  auto result = fn(lease);
  if (result || ctx.Done() || !lease.Reused() || !lease->Lost() || (may_retry && !may_retry())) return result;
  lease.Discard();
  lease.Release();
  auto fresh = BRUME_TRY(pool.Acquire(ctx, true));
  return fn(fresh);
}

}  // namespace brume::db
