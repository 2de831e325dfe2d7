// Questions a running call puts to its own page (bridge.h).
#include <fmt/format.h>

#include "shell/bridge.h"
#include "shell/frame.h"

namespace brume::shell {

Result<std::optional<Json>> Bridge::Ask(const Context& ctx, std::string_view kind, Json question) {
  std::shared_ptr<Peer> page = CallingPage(ctx);
  if (page == nullptr) return Fail(kCancelled);
  if (!question.is_object()) question = Json::object();
  int64_t id = 0;
  {
    std::lock_guard lock(asks_mu_);
    id = ++last_ask_;
    asks_[id] = Question{page, false, Json()};
  }
  question["id"] = id;
  question["kind"] = std::string(kind);
  // Woken when the call ends; the lock orders the wake-up after the waiter's check.
  CancelHook hook = ctx.OnCancel([this] {
    std::lock_guard lock(asks_mu_);
    asks_cv_.notify_all();
  });
  page->Send(EncodeEvent("page:ask", question));

  std::unique_lock lock(asks_mu_);
  asks_cv_.wait(lock, [&] { return asks_[id].answered || ctx.Done(); });
  Question asked = std::move(asks_[id]);
  asks_.erase(id);
  lock.unlock();
  if (!asked.answered) {
    page->Send(EncodeEvent("page:ask-end", Json{{"id", id}}));
    return Fail(kCancelled);
  }
  if (asked.answer.is_null()) return std::optional<Json>();
  return std::optional<Json>(std::move(asked.answer));
}

Result<void> Bridge::Answer(const Context& ctx, int64_t id, Json answer) {
  std::shared_ptr<Peer> from = CallingPage(ctx);
  std::lock_guard lock(asks_mu_);
  auto it = asks_.find(id);
  // Another page may not answer for the one that was asked.
  if (it == asks_.end() || it->second.answered || from == nullptr || it->second.page.lock() != from) {
    return Failf("no question {} is waiting for this page", id);
  }
  it->second.answered = true;
  it->second.answer = std::move(answer);
  asks_cv_.notify_all();
  return {};
}

}  // namespace brume::shell
