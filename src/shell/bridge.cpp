#include "shell/bridge.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/memory.h"
#include "shell/frame.h"
#include "shell/method_id.h"

namespace brume::shell {
namespace {

// Names the calling page among a context's values.
const char kCallerKey = 0;

Context WithCaller(const Context& ctx, const std::shared_ptr<Peer>& page) {
  return WithValue(ctx, &kCallerKey, std::make_shared<const std::weak_ptr<Peer>>(page));
}

}  // namespace

std::shared_ptr<Peer> CallingPage(const Context& ctx) {
  auto value = std::static_pointer_cast<const std::weak_ptr<Peer>>(ctx.Value(&kCallerKey));
  return value ? value->lock() : nullptr;
}

Bridge::Bridge() { ConfigureAllocator(); }

Bridge::~Bridge() { Close(); }

void Bridge::Register(std::string_view service, std::string_view method, Handler handler) {
  RegisterText(service, method,
               [handler = std::move(handler)](const Context& ctx, const Json& args, std::string& out) -> Result<void> {
                 auto result = BRUME_TRY(handler(ctx, args));
                 out += result.dump(-1, ' ', false, Json::error_handler_t::replace);
                 return {};
               });
}

void Bridge::RegisterText(std::string_view service, std::string_view method, TextHandler handler) {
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
  {
    std::lock_guard lock(peers_mu_);
    std::erase_if(peers_, [&](const auto& p) { return p.get() == peer; });
  }
  std::lock_guard lock(calls_mu_);
  for (auto it = calls_.begin(); it != calls_.end();) {
    auto owner = it->first.peer.lock();
    if (owner == nullptr || owner.get() == peer) {
      it->second();
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Bridge::Offload(std::function<void()> task) { return pool_.Submit(std::move(task)).has_value(); }

size_t Bridge::RunningCalls(const std::weak_ptr<Peer>& peer) const {
  // The calls are ordered by page first, so one page's calls sit together.
  auto first = calls_.lower_bound(CallKey{peer, std::string()});
  size_t n = 0;
  for (auto it = first; it != calls_.end() && !peer.owner_before(it->first.peer) && !it->first.peer.owner_before(peer);
       ++it) {
    ++n;
  }
  return n;
}

bool Bridge::Emit(std::string_view event, const Json& payload) {
  std::string text = EncodeEvent(event, payload);
  std::vector<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(peers_mu_);
    peers = peers_;
  }
  for (const auto& peer : peers) peer->Send(text);
  return !peers.empty();
}

void Bridge::Receive(const std::shared_ptr<Peer>& from, std::string_view text) {
  Frame frame = DecodeFrame(text);
  if (frame.kind == Frame::Kind::kNone) return;  // nothing to answer without an id

  if (frame.kind == Frame::Kind::kCancel) {
    {
      std::lock_guard lock(calls_mu_);
      auto it = calls_.find(CallKey{from, frame.key});
      if (it == calls_.end()) return;  // finished already
      it->second();
      calls_.erase(it);
    }
    from->Send(EncodeCancelled(frame.id));
    return;
  }

  if (!frame.error.empty()) {
    from->Send(EncodeError(frame.id, frame.error));
    return;
  }
  std::shared_ptr<const Method> method;
  {
    std::lock_guard lock(methods_mu_);
    auto it = methods_.find(frame.method);
    if (it != methods_.end()) method = it->second;
  }
  if (method == nullptr) {
    from->Send(EncodeError(frame.id, fmt::format("no bound method has id {}", frame.method)));
    return;
  }
  if (!frame.args.is_array()) {
    from->Send(EncodeError(frame.id, fmt::format("{}: arguments must be a list", method->name)));
    return;
  }

  auto [call_ctx, cancel] = WithCancel(Context::Background());
  Context ctx = WithCaller(call_ctx, from);
  CallKey key{from, std::move(frame.key)};
  {
    std::lock_guard lock(calls_mu_);
    if (closed_) {
      from->Send(EncodeError(frame.id, "the application is shutting down"));
      return;
    }
    if (RunningCalls(key.peer) >= kMaxCallsPerPage && !calls_.contains(key)) {
      from->Send(EncodeError(
          frame.id, fmt::format("this page already has {} calls running; wait for some to finish", kMaxCallsPerPage)));
      return;
    }
    // A page that reuses the id of a running call loses the older answer.
    calls_[key] = cancel;
  }
  std::weak_ptr<Peer> weak = from;
  Json id = frame.id;
  auto queued = pool_.Submit([this, weak, key, id = std::move(frame.id), method, ctx = ctx,
                              args = std::move(frame.args)]() mutable {
    Run(std::move(weak), std::move(key), std::move(id), method, std::move(ctx), std::move(args));
  });
  if (!queued) {
    cancel();
    if (Finish(key)) from->Send(EncodeError(id, queued.error().Wrap(method->name).message()));
  }
}

void Bridge::Run(std::weak_ptr<Peer> peer, CallKey key, Json id, std::shared_ptr<const Method> method, Context ctx,
                 Json args) {
  // The frame's start goes first, so that the handler writes its answer in place.
  std::string frame = "{\"id\":" + key.id + ",\"result\":";
  Result<void> result;
  try {
    result = method->handler(ctx, args, frame);
  } catch (const std::exception& e) {
    result = Failf("{}: {}", method->name, e.what());
  } catch (...) {
    result = Failf("{}: unexpected failure", method->name);
  }
  args = Json();
  if (!Finish(key)) return;
  if (result) {
    frame += '}';
  } else {
    frame = EncodeError(id, result.error().message());
  }
  if (auto p = peer.lock()) p->Send(std::move(frame));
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
