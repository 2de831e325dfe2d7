/*
 * Implements contexts as handles on a shared ContextState, which holds the reason for its end, the
 * callbacks to run then and a chain of values. Deriving a context registers a callback with the
 * parent that cancels the child with the parent's reason, so an end travels down the tree and not
 * up. Deadlines are watched from two sides: one timer thread cancels states when their time comes,
 * and Done and Err also compare the clock themselves. A state ends at most once, and its waiters
 * and callbacks are told after its lock is released.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace brume {
namespace internal {

// One value of a context; a chain shared by every context derived from the one that set it.
struct ContextValue {
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  // Nodes do not change once built. A derived context puts its node in front and shares the tail,
  // so the parent's chain stays as it was.
  std::shared_ptr<const ContextValue> next;
};

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<const ContextValue> values;  // set before the state is shared

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu:
  const Sentinel* reason = nullptr;  // set once when the context ends
  // Starts at 1 because an id of 0 means "nothing registered" in CancelHook.
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;

  // Parent link: dropping it unregisters from the parent.
  CancelHook parent_hook;

  bool Done() {
    std::lock_guard lock(mu);
    return reason != nullptr;
  }

  // The first reason wins and later calls return at once. The address of why is kept, so it must
  // outlive the state.
  void Cancel(const Sentinel& why) {
    std::map<uint64_t, std::function<void()>> to_run;
    {
      std::lock_guard lock(mu);
      if (reason != nullptr) return;
      reason = &why;
      // Moving the callbacks out lets them run without mu held, so they may use this state
      // themselves. It also means that Remove does not stop a callback once this swap is done: a
      // callback must own whatever it touches.
      to_run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : to_run) fn();
  }

  // Only reports that the state has already ended and leaves running fn to the caller, since mu is
  // held here. In that case fn is not stored and the id is 0.
  uint64_t Add(std::function<void()> fn, bool* already_done) {
    std::lock_guard lock(mu);
    if (reason != nullptr) {
      *already_done = true;
      return 0;
    }
    uint64_t id = next_id++;
    callbacks.emplace(id, std::move(fn));
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard lock(mu);
    callbacks.erase(id);
  }
};

namespace {

// One thread ends contexts whose deadline has passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: threads may use it at exit
    return *timer;
  }

  // The thread starts with the first deadline. The notification makes Loop look at the front
  // again: if it sleeps until second 30 and an entry for second 5 arrives, it must wake and wait
  // for that one instead.
  void Add(Clock::time_point when, const std::shared_ptr<ContextState>& state) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(when, state);
      if (!started_) {
        started_ = true;
        std::thread([this] { Loop(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  // Entries are sorted by time, so only the first one matters. Each wake-up starts the loop over,
  // which covers spurious wake-ups and entries added meanwhile.
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      if (Clock::now() < it->first) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      std::weak_ptr<ContextState> weak = it->second;
      queue_.erase(it);
      // Cancel runs callbacks, and one of them may create a context with a deadline, which calls
      // Add and needs mu_.
      lock.unlock();
      if (auto state = weak.lock()) state->Cancel(kDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_:
  bool started_ = false;
  // Weak, so that a pending deadline does not keep an abandoned context alive; its entry stays
  // until its time and is then dropped. A multimap, because several contexts may share the same
  // instant.
  std::multimap<Clock::time_point, std::weak_ptr<ContextState>> queue_;
};

}  // namespace
}  // namespace internal

using internal::ContextState;

CancelHook::CancelHook(CancelHook&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) { other.id_ = 0; }

// Unregisters its own callback before taking over the other's. The moved-from hook gets id 0, so
// that one hook alone unregisters; the self check keeps a hook from dropping its own registration.
CancelHook& CancelHook::operator=(CancelHook&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancelHook::~CancelHook() { Reset(); }

// May be called repeatedly. A state that is gone, or an id whose callback has already been taken
// out to run, leaves nothing to remove.
void CancelHook::Reset() {
  if (id_ != 0) {
    if (auto state = state_.lock()) state->Remove(id_);
  }
  id_ = 0;
  state_.reset();
}

Context::Context() = default;

// A deadline that has passed ends the context here too, without waiting for the timer
// thread, so a caller that wakes at its deadline always sees it ended.
static void EndIfPastDeadline(const std::shared_ptr<ContextState>& state) {
  if (state->deadline && Clock::now() >= *state->deadline) state->Cancel(kDeadlineExceeded);
}

bool Context::Done() const {
  if (!state_) return false;
  if (state_->Done()) return true;
  EndIfPastDeadline(state_);
  return state_->Done();
}

Result<void> Context::Err() const {
  if (!state_) return {};
  // Must come before the lock, since Cancel takes the same non-recursive mutex.
  EndIfPastDeadline(state_);
  std::lock_guard lock(state_->mu);
  if (state_->reason == nullptr) return {};
  return Fail(*state_->reason);
}

std::optional<Clock::time_point> Context::Deadline() const { return state_ ? state_->deadline : std::nullopt; }

// A deadline two seconds ago gives zero, not minus two seconds, so the result can serve as a wait
// time as it is.
std::optional<Clock::duration> Context::Remaining() const {
  auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  auto left = *deadline - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

CancelHook Context::OnCancel(const std::function<void()>& fn) const {
  if (!state_) return {};
  bool already_done = false;
  uint64_t id = state_->Add(fn, &already_done);
  // fn runs here, after Add has released the lock, and the empty hook returned has nothing to
  // unregister.
  if (already_done) {
    fn();
    return {};
  }
  return CancelHook(state_, id);
}

bool Context::SleepFor(Clock::duration duration) const {
  if (!state_) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  std::unique_lock lock(state_->mu);
  // wait_for returns the value of the predicate, so an ended context gives true and the negation
  // gives false. The predicate also keeps a spurious wake-up from cutting the sleep short.
  return !state_->cv.wait_for(lock, duration, [&] { return state_->reason != nullptr; });
}

void Context::Wait() const {
  if (!state_) {
    // A context that never ends: block for good, as a caller asked for.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->reason != nullptr; });
}

// The new state shares the value chain but has no deadline and no link to a parent. Without values
// a default context does the same job.
Context Context::WithoutCancel() const {
  if (!state_ || !state_->values) return Context();
  auto state = std::make_shared<ContextState>();
  state->values = state_->values;
  return Context(state);
}

// Walks from the newest value to the oldest, so when a key was set twice the later setting hides
// the earlier one.
std::shared_ptr<const void> Context::Value(const void* key) const {
  if (!state_) return nullptr;
  for (const auto* v = state_->values.get(); v != nullptr; v = v->next.get()) {
    if (v->key == key) return v->value;
  }
  return nullptr;
}

Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto [ctx, cancel] = WithCancel(parent);
  (void)cancel;  // ends with the parent only
  ctx.state_->values =
      std::make_shared<const internal::ContextValue>(internal::ContextValue{key, std::move(value), ctx.state_->values});
  return ctx;
}

void CancelFunc::operator()() const {
  if (state) state->Cancel(kCancelled);
}

// The child starts with the parent's deadline and values. A default parent never ends, so there is
// nothing to register with.
std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = std::make_shared<ContextState>();
  if (parent.state_) {
    state->deadline = parent.state_->deadline;
    state->values = parent.state_->values;
    std::weak_ptr<ContextState> weak = state;
    std::weak_ptr<ContextState> weak_parent = parent.state_;
    bool already_done = false;
    uint64_t id = parent.state_->Add(
        [weak, weak_parent] {
          // Both links are weak: the parent's callback does not keep the child alive, and the
          // child's hook does not keep the parent alive.
          auto child = weak.lock();
          auto p = weak_parent.lock();
          if (!child) return;
          const Sentinel* why = &kCancelled;
          if (p) {
            // Called with the parent's reason already set; read it without its lock held by us.
            why = p->reason ? p->reason : &kCancelled;
          }
          child->Cancel(*why);
        },
        &already_done);
    // The parent ended before the registration, so no callback will come. The reason is copied
    // directly, which suffices because the new state has no waiters or callbacks yet.
    if (already_done) {
      std::lock_guard lock(parent.state_->mu);
      state->reason = parent.state_->reason;
    } else {
      state->parent_hook = CancelHook(parent.state_, id);
    }
  }
  return {Context(state), CancelFunc{state}};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& state = ctx.state_;
  // A deadline can only be brought forward: with 2 s left on the parent, asking for 5 s keeps the
  // 2 s, while asking for 1 s takes effect.
  if (!state->deadline || deadline < *state->deadline) {
    state->deadline = deadline;
    if (deadline <= Clock::now()) {
      state->Cancel(kDeadlineExceeded);
    } else {
      internal::DeadlineTimer::Get().Add(deadline, state);
    }
  }
  return {ctx, cancel};
}

// A zero or negative timeout gives a deadline that has already passed, so the returned context
// reports Done from the start.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace brume
