/*
 * Turns the frames of pages into calls of bound methods and their answers. Receive decodes a
 * frame, records the call in calls_ and parks it in waiting_; Dispatch picks parked calls within
 * the page and worker limits and hands them to the pool, where Run calls the handler, sends the
 * answer and lets Dispatch fill the freed worker. An entry in calls_ is the right to answer:
 * whoever erases it under calls_mu_ decides what the page gets, so a call that is cancelled while
 * it runs is not answered twice.
 */
#include "shell/bridge.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>

#include <fmt/format.h>

#include "base/memory.h"
#include "shell/frame.h"
#include "shell/method_id.h"

namespace brume::shell {
namespace {

// Names the calling page among a context's values.
const char kCallerKey = 0;

// The context holds the page weakly, so a long call does not keep a closed page alive. The key is
// the address of kCallerKey; its value is not used.
Context WithCaller(const Context& ctx, const std::shared_ptr<Peer>& page) {
  return WithValue(ctx, &kCallerKey, std::make_shared<const std::weak_ptr<Peer>>(page));
}

// How often pages with waiting calls are looked at again.
constexpr auto kWatchPeriod = std::chrono::milliseconds(2);

// Whether the thread is computing: running, ready to run, or in an uninterruptible wait (a
// page fault). A thread asleep on a socket, a timer or a lock is not; a gone one neither.
std::string IncomingRefusal() {
  return fmt::format("pages are sending more than {} MB at once; send this again once their calls are done",
                     kMaxIncomingBytes >> 20);
}

// Looks up the thread in this process by its kernel id. In "71 (a) b) S 1" the last parenthesis is
// at index 8, so the state is the letter at index 10, here S: asleep, not busy.
bool ThreadBusy(int tid) {
  std::ifstream stat(fmt::format("/proc/self/task/{}/stat", tid));
  std::string text;
  // A thread that has ended has no stat file, so the read fails and it counts as not busy.
  if (!std::getline(stat, text)) return false;
  size_t paren = text.rfind(')');  // the name before it may hold anything
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  char state = text[paren + 2];
  return state != 'S' && state != 'I' && state != 'Z' && state != 'X';
}

}  // namespace

// Null in two cases: the context carries no caller, or the page has gone since the call began.
std::shared_ptr<Peer> CallingPage(const Context& ctx) {
  auto value = std::static_pointer_cast<const std::weak_ptr<Peer>>(ctx.Value(&kCallerKey));
  return value ? value->lock() : nullptr;
}

// The watcher thread may run before this constructor's body does. It can, because watcher_ is the
// last member and the state it reads is already built.
Bridge::Bridge() : watcher_([this](const std::stop_token& stop) { WatchWaiting(stop); }) { ConfigureAllocator(); }

Bridge::~Bridge() { Close(); }

void Bridge::Register(std::string_view service, std::string_view method, Handler handler) {
  RegisterText(service, method,
               [handler = std::move(handler)](const Context& ctx, const Json& args, std::string& out) -> Result<void> {
                 auto result = BRUME_TRY(handler(ctx, args));
                 // Text that is not valid UTF-8 is written with replacement characters; the
                 // default error handler would throw and fail the whole call.
                 out += result.dump(-1, ' ', false, Json::error_handler_t::replace);
                 return {};
               });
}

void Bridge::RegisterText(std::string_view service, std::string_view method, TextHandler handler) {
  // Shared, so that a call already holding the method keeps it when a later registration replaces
  // the entry.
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

size_t Bridge::Pages() const {
  std::lock_guard lock(peers_mu_);
  return peers_.size();
}

// The two locks are taken one after the other, not nested. Entries of pages that have already
// expired are swept out along with those of the given peer.
void Bridge::Detach(const Peer* peer) {
  {
    std::lock_guard lock(peers_mu_);
    std::erase_if(peers_, [&](const auto& p) { return p.get() == peer; });
  }
  std::lock_guard lock(calls_mu_);
  for (auto it = calls_.begin(); it != calls_.end();) {
    auto owner = it->first.peer.lock();
    if (owner == nullptr || owner.get() == peer) {
      it->second.cancel();
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  auto gone = [&](const auto& entry) {
    auto owner = entry.first.lock();
    return owner == nullptr || owner.get() == peer;
  };
  // holding_ is left as it is: workers still inside this page's handlers give their counts back in
  // Release.
  std::erase_if(waiting_, gone);
  std::erase_if(built_, gone);
}

bool Bridge::Offload(std::function<void()> task) { return pool_.Submit(std::move(task)).has_value(); }

size_t Bridge::PageCalls(const std::weak_ptr<Peer>& peer) const {
  // The calls are ordered by page first, so one page's calls sit together.
  auto first = calls_.lower_bound(CallKey{peer, std::string()});
  size_t n = 0;
  // Neither owner ordered before the other means the same page. The search started at the empty
  // id, which sorts before every other, so no call of the page is skipped.
  for (auto it = first; it != calls_.end() && !peer.owner_before(it->first.peer) && !it->first.peer.owner_before(peer);
       ++it) {
    ++n;
  }
  return n;
}

// Counting stops at limit, and waiting_counts is tested before ThreadBusy, so that no more /proc
// files are read under the lock than the answer needs.
size_t Bridge::BusyCalls(const std::weak_ptr<Peer>& peer, size_t limit, bool waiting_counts) const {
  auto first = calls_.lower_bound(CallKey{peer, std::string()});
  size_t n = 0;
  for (auto it = first;
       it != calls_.end() && n < limit && !peer.owner_before(it->first.peer) && !it->first.peer.owner_before(peer);
       ++it) {
    const Call& call = it->second;
    // A call handed to the pool but not yet on a thread is about to compute.
    if (call.started && (waiting_counts || call.tid == 0 || ThreadBusy(call.tid))) ++n;
  }
  return n;
}

// Chooses calls under calls_mu_ but submits them after letting go of it, since the refusal path
// below takes the same lock again. Callers must not hold calls_mu_.
void Bridge::Dispatch() {
  std::vector<Waiting> ready;
  {
    std::lock_guard lock(calls_mu_);
    if (waiting_.empty() || running_ >= kMaxRunningCalls) return;
    struct Turn {
      std::map<std::weak_ptr<Peer>, std::deque<Waiting>, std::owner_less<>>::iterator queue;
      size_t room;  // calls the page may still start
    };
    // The pages with waiting calls, from the one after the page served last.
    std::vector<Turn> turns;
    auto next = waiting_.upper_bound(turn_);
    for (size_t i = 0; i < waiting_.size(); ++i, ++next) {
      if (next == waiting_.end()) next = waiting_.begin();
      const auto& page = next->first;
      auto held = holding_.find(page);
      size_t holding = held == holding_.end() ? 0 : held->second;
      // A page at its share is passed over before its threads are looked at.
      if (holding >= kMaxRunningCallsPerPage) continue;
      auto peer = page.lock();
      if (peer == nullptr) continue;
      // Behind with its answers, the page starts nothing until it has taken some.
      auto built = built_.find(page);
      size_t unwritten = peer->Unwritten() + (built == built_.end() ? 0 : built->second->load());
      if (unwritten > peer->UnwrittenLimit()) continue;
      size_t busy = BusyCalls(page, kMaxBusyCallsPerPage, unwritten > 0);
      // Neither subtraction can wrap: BusyCalls stops at its limit and holding was checked above.
      // With 1 busy call and 126 workers held, the room is min(4 - 1, 128 - 126) = 2.
      turns.push_back(Turn{next, std::min(kMaxBusyCallsPerPage - busy, kMaxRunningCallsPerPage - holding)});
    }
    // One call per page per round, so that the last free workers are shared out.
    for (bool started = true; started && running_ < kMaxRunningCalls;) {
      started = false;
      for (Turn& turn : turns) {
        auto& queue = turn.queue->second;
        // WorkersFor is asked again for each start, because running_ and the page's holding grow
        // within the rounds. The loop goes on past cancelled calls, so these do not use up the
        // page's turn.
        while (turn.room > 0 && !queue.empty() && running_ < WorkersFor(turn.queue->first)) {
          Waiting call = std::move(queue.front());
          queue.pop_front();
          auto it = calls_.find(call.key);
          // The serial matters when a page cancels a call and reuses its id: the key is found
          // again, but it belongs to the newer call.
          if (it == calls_.end() || it->second.serial != call.serial) continue;  // cancelled meanwhile
          it->second.started = true;
          --turn.room;
          ++holding_[turn.queue->first];
          // Counted here, under the lock, and not when the worker starts, so that a Dispatch on
          // another thread cannot hand out the same room.
          ++running_;
          turn_ = turn.queue->first;
          ready.push_back(std::move(call));
          started = true;
          break;
        }
      }
    }
    // Empty queues go only now, since turns holds iterators into waiting_ until the rounds are
    // over.
    std::erase_if(waiting_, [](const auto& entry) { return entry.second.empty(); });
  }
  for (auto& call : ready) {
    // Shared with the task, so that the call is still at hand to be answered if the pool refuses
    // it.
    auto shared = std::make_shared<Waiting>(std::move(call));
    auto queued = pool_.Submit([this, shared]() mutable {
      // Copied before Run takes the call, because Release needs the page afterwards. Release comes
      // before Dispatch, so that the worker just freed counts as free.
      auto page = shared->key.peer;
      Run(std::move(*shared));
      Release(page);
      Dispatch();
    });
    if (queued) continue;
    // The pool refused the task, so the counts taken above are given back. The page gets an error
    // only if the call is still its own entry; a cancelled one has had its answer.
    Release(shared->key.peer);
    bool answer = false;
    {
      std::lock_guard lock(calls_mu_);
      auto it = calls_.find(shared->key);
      if (it != calls_.end() && it->second.serial == shared->serial) {
        it->second.cancel();
        calls_.erase(it);
        answer = true;
      }
    }
    if (auto p = shared->key.peer.lock(); p && answer) {
      p->Send(EncodeError(shared->id, queued.error().Wrap(shared->method->name).Message()));
    }
  }
}

size_t Bridge::WorkersFor(const std::weak_ptr<Peer>& page) const {
  auto held = holding_.find(page);
  size_t holding = held == holding_.end() ? 0 : held->second;
  // With 512 workers and 128 reserved, a page holding 0 or 1 may start a call while fewer than 512
  // run, and a page holding 2 or more only while fewer than 384 do.
  return holding < kMinWorkersPerPage ? kMaxRunningCalls : kMaxRunningCalls - kReservedWorkers;
}

void Bridge::Release(const std::weak_ptr<Peer>& peer) {
  std::lock_guard lock(calls_mu_);
  --running_;
  auto held = holding_.find(peer);
  // An entry is dropped at zero, so that holding_ does not keep growing with pages that have gone.
  if (held != holding_.end() && --held->second == 0) holding_.erase(held);
}

// A handler that goes to sleep signals nothing, yet it makes room for another call of its page.
// Hence the polling while calls wait; with none waiting the thread sleeps until Receive notifies
// it.
void Bridge::WatchWaiting(const std::stop_token& stop) {
  std::unique_lock lock(calls_mu_);
  while (!stop.stop_requested()) {
    if (waiting_.empty()) {
      waiting_cv_.wait(lock, stop, [&] { return !waiting_.empty(); });
      continue;
    }
    waiting_cv_.wait_for(lock, stop, kWatchPeriod, [] { return false; });
    // Dispatch locks calls_mu_ itself, and the mutex is not recursive.
    lock.unlock();
    Dispatch();
    lock.lock();
  }
}

bool Bridge::Emit(std::string_view event, const Json& payload) {
  std::string text = EncodeEvent(event, payload);
  std::vector<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(peers_mu_);
    // Sending from a copy keeps peers_mu_ free during the sends, and keeps alive a peer that is
    // detached meanwhile.
    peers = peers_;
  }
  for (const auto& peer : peers) peer->Send(text);
  return !peers.empty();
}

Bridge::Lease Bridge::TakeIncoming(size_t bytes) {
  size_t now = incoming_->load();
  do {
    // Tested again on each retry, as a failed exchange reloads now. With 100 MB held, a frame of
    // 30 MB is refused, while one of 10 KB is let in even over the budget.
    if (bytes >= kSmallFrame && now + bytes > kMaxIncomingBytes) return nullptr;
  } while (!incoming_->compare_exchange_weak(now, now + bytes));
  // The lease owns no memory of its own: its deleter only subtracts the bytes. It holds the
  // counter too, which therefore outlives the bridge if need be.
  return Lease(incoming_.get(), [incoming = incoming_, bytes](const void*) { *incoming -= bytes; });
}

bool Bridge::RefuseIncoming(const std::shared_ptr<Peer>& from, std::string_view start) {
  Frame refused = RefusedFrame(start, IncomingRefusal());
  if (refused.kind != Frame::Kind::kCall) return false;
  from->Send(EncodeError(refused.id, refused.error));
  return true;
}

void Bridge::Receive(const std::shared_ptr<Peer>& from, std::string_view text, Lease lease) {
  if (lease == nullptr) lease = TakeIncoming(text.size());
  if (lease == nullptr) {
    RefuseIncoming(from, text);
    return;
  }
  Frame frame = DecodeFrame(text);
  if (frame.kind == Frame::Kind::kNone) return;  // nothing to answer without an id

  if (frame.kind == Frame::Kind::kCancel) {
    {
      std::lock_guard lock(calls_mu_);
      auto it = calls_.find(CallKey{from, frame.key});
      if (it == calls_.end()) return;  // finished already
      it->second.cancel();
      // Once the entry is gone, Finish returns false for this call and the handler's late result
      // is dropped.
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

  if (!from->Accepting()) {
    from->Send(EncodeError(frame.id, "this page is not reading its answers"));
    return;
  }

  auto [call_ctx, cancel] = WithCancel(Context::Background());
  Context ctx = WithCaller(call_ctx, from);
  CallKey key{from, std::move(frame.key)};
  {
    // One lock spans the checks and the insertion, so that two frames arriving together cannot
    // both pass the limit or both claim one id.
    std::lock_guard lock(calls_mu_);
    if (closed_) {
      from->Send(EncodeError(frame.id, "the application is shutting down"));
      return;
    }
    if (PageCalls(key.peer) >= kMaxCallsPerPage) {
      from->Send(EncodeError(
          frame.id, fmt::format("this page already has {} calls running; wait for some to finish", kMaxCallsPerPage)));
      return;
    }
    // Two answers with one id would be told apart by nobody.
    if (calls_.contains(key)) {
      from->Send(EncodeError(frame.id, fmt::format("a call with id {} is still running on this page", key.id)));
      return;
    }
    uint64_t serial = ++next_serial_;
    calls_[key] = Call{.cancel = cancel, .serial = serial};
    Built& built = built_[key.peer];
    // One counter serves all calls of the page, and each waiting call keeps a share of it, so a
    // running call can still count after Detach or Close has cleared built_.
    if (built == nullptr) built = std::make_shared<std::atomic<size_t>>(0);
    bool first = waiting_.empty();
    waiting_[key.peer].push_back(Waiting{.key = key,
                                         .serial = serial,
                                         .id = std::move(frame.id),
                                         .method = std::move(method),
                                         .ctx = ctx,
                                         .args = std::move(frame.args),
                                         .lease = std::move(lease),
                                         .built = built});
    // The watcher sleeps without a time limit only while waiting_ is empty, so only the first
    // entry has to wake it.
    if (first) waiting_cv_.notify_all();
  }
  Dispatch();
}

void Bridge::Run(Waiting call) {
  {
    std::lock_guard lock(calls_mu_);
    auto it = calls_.find(call.key);
    if (it == calls_.end() || it->second.serial != call.serial) return;  // cancelled before it ran
    // From here on BusyCalls can judge the call by what its thread is doing; until now it counted
    // as busy.
    it->second.tid = static_cast<int>(gettid());
  }
  auto peer = call.key.peer.lock();
  if (peer == nullptr) {
    Finish(call.key, call.serial);
    return;
  }
  // Answers of this page pile up unread: nothing more is started for it.
  if (!peer->Accepting()) {
    if (Finish(call.key, call.serial)) peer->Send(EncodeError(call.id, "this page is not reading its answers"));
    return;
  }
  // The page is not kept alive while the handler runs, however long that takes.
  peer.reset();
  // The frame's start goes first, so that the handler writes its answer in place.
  std::string frame = "{\"id\":" + call.key.id + ",\"result\":";
  Result<void> result;
  try {
    result = call.method->handler(call.ctx, call.args, frame);
  } catch (const std::exception& e) {
    result = Failf("{}: {}", call.method->name, e.what());
  } catch (...) {
    result = Failf("{}: unexpected failure", call.method->name);
  }
  call.args = Json();
  // The arguments and their share of the incoming budget go before Hold, which may wait long for
  // the page to read.
  call.lease = nullptr;
  if (result) {
    frame += '}';
  } else {
    // Replaces the whole frame, so whatever the handler had appended before it failed does not
    // reach the page.
    frame = EncodeError(call.id, result.error().Message());
  }
  // Counted before anything that may wait, so that the page starts no call in its place.
  size_t size = frame.size();
  call.built->fetch_add(size);
  // The call stays cancellable while it waits for the page to read what it has.
  auto page = call.key.peer.lock();
  bool held = page != nullptr && page->Hold(size, call.ctx);
  // Finish runs whether or not room was held, so the call is always removed. If it was cancelled
  // during the wait, the room is given back and nothing is sent.
  if (Finish(call.key, call.serial) && held) {
    page->SendHeld(std::move(frame));  // the page counts it from here on
  } else if (held) {
    page->Unhold(size);
  }
  // Subtracted only after the page has taken over the count: the bytes may briefly count twice,
  // but do not drop out in between, which would let Dispatch start calls too early.
  call.built->fetch_sub(size);
}

bool Bridge::Finish(const CallKey& key, uint64_t serial) {
  std::lock_guard lock(calls_mu_);
  auto it = calls_.find(key);
  if (it == calls_.end() || it->second.serial != serial) return false;
  calls_.erase(it);
  return true;
}

void Bridge::Close() {
  {
    std::lock_guard lock(calls_mu_);
    closed_ = true;
    // Started calls keep their entries and are removed by their own workers in Finish. Calls still
    // parked are erased below, since no worker will get to them.
    for (auto& [key, call] : calls_) call.cancel();
    // Calls that never started are answered by nobody: their pages are going too.
    for (auto& [page, queue] : waiting_) {
      for (const auto& call : queue) calls_.erase(call.key);
    }
    waiting_.clear();
    built_.clear();
  }
  watcher_.request_stop();
  pool_.Stop(std::chrono::seconds(10));
}

}  // namespace brume::shell
