// An authenticator for tests of the callers: answers from a script instead of a person.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "auth/authenticator.h"

namespace brume::testing {

class ScriptedAuthenticator final : public auth::Authenticator {
 public:
  explicit ScriptedAuthenticator(bool available = true) : available_(available) {}

  void SetAvailable(bool available) {
    std::lock_guard lock(mu_);
    available_ = available;
  }
  // Answers of the next prompts, in order; once they are used up, every prompt succeeds.
  void Push(Result<void> answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  // The next prompt stays open until the caller's context ends, then reports ErrCancelled.
  void HoldNextUntilCancelled() {
    std::lock_guard lock(mu_);
    hold_next_ = true;
  }
  // Reasons of the prompts shown so far.
  std::vector<std::string> Reasons() const {
    std::lock_guard lock(mu_);
    return reasons_;
  }

  bool Available() const override {
    std::lock_guard lock(mu_);
    return available_;
  }

  // Like the platform's: an ended context or an unavailable prompt shows nothing.
  Result<void> Authenticate(const Context& ctx, std::string_view reason) const override {
    bool hold = false;
    Result<void> answer;
    {
      std::lock_guard lock(mu_);
      if (ctx.Done()) return Fail(auth::kErrCancelled);
      if (!available_) return Fail(auth::kErrUnavailable);
      reasons_.emplace_back(reason);
      hold = hold_next_;
      hold_next_ = false;
      if (!hold && !answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (hold) {
      ctx.Wait();
      return Fail(auth::kErrCancelled);
    }
    if (ctx.Done()) return Fail(auth::kErrCancelled);
    return answer;
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  bool available_;
  mutable bool hold_next_ = false;
  mutable std::deque<Result<void>> answers_;
  mutable std::vector<std::string> reasons_;
};

}  // namespace brume::testing
