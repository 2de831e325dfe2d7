// Cancellation and deadlines for operations that wait on a server, a process or the network.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace brume {

namespace internal {
struct ContextState;
}

using Clock = std::chrono::steady_clock;

// Unregisters an on-cancel callback when destroyed.
class CancelHook {
 public:
  CancelHook() = default;
  CancelHook(std::weak_ptr<internal::ContextState> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  CancelHook(CancelHook&& other) noexcept;
  CancelHook& operator=(CancelHook&& other) noexcept;
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;
  ~CancelHook();
  void Reset();

 private:
  std::weak_ptr<internal::ContextState> state_;
  uint64_t id_ = 0;
};

// A handle on shared cancellation state; copies share it. A default Context never ends.
class Context {
 public:
  Context();
  static Context Background() { return Context(); }

  bool Done() const;
  // kCancelled or kDeadlineExceeded once done; success before.
  Result<void> Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline, or nullopt without one.
  std::optional<Clock::duration> Remaining() const;

  // Runs fn once when the context ends (at once, on this thread, when it already has).
  // fn must not block: it runs on the thread that cancels.
  [[nodiscard]] CancelHook OnCancel(const std::function<void()>& fn) const;

  // Waits until the context ends or the duration passes; false when it ended.
  bool SleepFor(Clock::duration duration) const;
  // Waits until the context ends.
  void Wait() const;

  // A context with the same values but none of this one's cancellation or deadline:
  // rollbacks and records that must finish after the caller gave up.
  Context WithoutCancel() const;

  // The value stored under key by WithValue on this context or one it derives from, or null.
  std::shared_ptr<const void> Value(const void* key) const;

 private:
  friend struct CancelFunc;
  friend std::pair<Context, struct CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, struct CancelFunc> WithDeadline(const Context&, Clock::time_point);
  friend Context WithValue(const Context&, const void*, std::shared_ptr<const void>);
  explicit Context(std::shared_ptr<internal::ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::ContextState> state_;
};

// Ends its context when called; safe to call many times and from any thread.
struct CancelFunc {
  std::shared_ptr<internal::ContextState> state;
  void operator()() const;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

// A context that ends with parent and carries value under key (the address of an object
// that names the kind of value, compared by identity); derived contexts carry it too.
Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value);

}  // namespace brume
