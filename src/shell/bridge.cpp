#include "shell/bridge.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "shell/method_id.h"

namespace brume::shell {
namespace {

std::string Answer(const Json& id, const Result<Json>& result) {
  Json frame = {{"id", id}};
  if (result) {
    frame["result"] = *result;
  } else {
    frame["error"] = result.error().message();
  }
  return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Cancelled(const Json& id) {
  Json frame = {{"id", id}, {"error", "call cancelled"}, {"name", "CancelError"}};
  return frame.dump();
}

}  // namespace

Bridge::Bridge() = default;

Bridge::~Bridge() { Close(); }

void Bridge::Register(std::string_view service, std::string_view method, Handler handler) {
  auto entry = std::make_shared<const Method>(Method{MethodName(service, method), std::move(handler)});
  std::lock_guard lock(methods_mu_);
  methods_[MethodID(service, method)] = std::move(entry);
}

std::vector<std::string> Bridge::MethodNames() const {
  std::vector<std::string> names;
  {
    std::lock_guard lock(methods_mu_);
    for (const auto& [id, method] : methods_) names.push_back(method->name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Bridge::Attach(std::shared_ptr<Peer> peer) {
  std::lock_guard lock(peers_mu_);
  peers_.push_back(std::move(peer));
}

void Bridge::Detach(const Peer* peer) {
  std::lock_guard lock(peers_mu_);
  std::erase_if(peers_, [&](const auto& p) { return p.get() == peer; });
}

bool Bridge::Emit(std::string_view event, const Json& payload) {
  Json frame = {{"event", event}, {"data", payload}};
  std::string text = frame.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(peers_mu_);
    peers = peers_;
  }
  for (const auto& peer : peers) peer->Send(text);
  return !peers.empty();
}

void Bridge::Receive(const std::shared_ptr<Peer>& from, std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return;  // nothing to answer without an id
  Json& frame = *parsed;

  if (frame.contains("cancel")) {
    CallKey key{from, frame["cancel"].dump()};
    {
      std::lock_guard lock(calls_mu_);
      auto it = calls_.find(key);
      if (it == calls_.end()) return;  // finished already
      it->second();
      calls_.erase(it);
    }
    from->Send(Cancelled(frame["cancel"]));
    return;
  }

  if (!frame.contains("id")) return;
  Json id = frame["id"];
  const Json& method_id = frame.contains("method") ? frame["method"] : Json();
  if (!method_id.is_number_unsigned() && !method_id.is_number_integer()) {
    from->Send(Answer(id, Fail("call without a method id")));
    return;
  }
  std::shared_ptr<const Method> method;
  {
    std::lock_guard lock(methods_mu_);
    auto it = methods_.find(method_id.get<uint32_t>());
    if (it != methods_.end()) method = it->second;
  }
  if (method == nullptr) {
    from->Send(Answer(id, Failf("no bound method has id {}", method_id.dump())));
    return;
  }
  Json args = frame.contains("args") ? frame["args"] : Json::array();
  if (args.is_null()) args = Json::array();
  if (!args.is_array()) {
    from->Send(Answer(id, Failf("{}: arguments must be a list", method->name)));
    return;
  }

  auto [ctx, cancel] = WithCancel(Context::Background());
  CallKey key{from, id.dump()};
  {
    std::lock_guard lock(calls_mu_);
    if (closed_) {
      from->Send(Answer(id, Fail("the application is shutting down")));
      return;
    }
    // A page that reuses the id of a running call loses the older answer.
    calls_[key] = cancel;
  }
  std::weak_ptr<Peer> weak = from;
  bool queued = pool_.Submit([this, weak, key, id, method, ctx = ctx, args = std::move(args)]() mutable {
    Run(std::move(weak), std::move(key), std::move(id), method, std::move(ctx), std::move(args));
  });
  if (!queued && Finish(key)) from->Send(Answer(id, Fail("the application is shutting down")));
}

void Bridge::Run(std::weak_ptr<Peer> peer, CallKey key, Json id, std::shared_ptr<const Method> method, Context ctx,
                 Json args) {
  Result<Json> result;
  try {
    result = method->handler(ctx, args);
  } catch (const std::exception& e) {
    result = Failf("{}: {}", method->name, e.what());
  } catch (...) {
    result = Failf("{}: unexpected failure", method->name);
  }
  if (!Finish(key)) return;
  if (auto p = peer.lock()) p->Send(Answer(id, result));
}

bool Bridge::Finish(const CallKey& key) {
  std::lock_guard lock(calls_mu_);
  return calls_.erase(key) > 0;
}

void Bridge::Close() {
  {
    std::lock_guard lock(calls_mu_);
    closed_ = true;
    for (auto& [key, cancel] : calls_) cancel();
  }
  pool_.Stop(std::chrono::seconds(10));
}

}  // namespace brume::shell
