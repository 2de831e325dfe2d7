// Ties a context's cancellation to Interrupt of one connection for the span of one
// statement: after the guard is gone no interrupt can reach the connection, so a late
// cancel never hits the next user's statement.
#pragma once

#include <memory>
#include <mutex>

#include "base/context.h"
#include "db/driver.h"

namespace brume::db {

class InterruptGuard {
 public:
  InterruptGuard(const Context& ctx, std::shared_ptr<Interruptible> target) : state_(std::make_shared<State>()) {
    state_->target = std::move(target);
    hook_ = ctx.OnCancel([state = state_] {
      std::lock_guard lock(state->mu);
      if (!state->armed) return;
      state->fired = true;
      state->target->Interrupt();
    });
  }
  ~InterruptGuard() {
    {
      std::lock_guard lock(state_->mu);
      state_->armed = false;
    }
    hook_.Reset();
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  bool Fired() const {
    std::lock_guard lock(state_->mu);
    return state_->fired;
  }

 private:
  struct State {
    std::mutex mu;
    // Guarded by mu:
    bool armed = true;
    bool fired = false;
    std::shared_ptr<Interruptible> target;
  };
  std::shared_ptr<State> state_;
  CancelHook hook_;
};

}  // namespace brume::db
