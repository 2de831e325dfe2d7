// The bridge between pages and bound methods, whatever carries the frames (a WebKit message
// handler in a desktop window, a WebSocket in headless mode).
//
// Frames, as JSON text:
//   page -> back end  {"id": n, "method": <method id>, "args": [...]}   call a bound method
//                     {"cancel": n}                                     cancel call n
//   back end -> page  {"id": n, "result": <value or null>}              call n succeeded
//                     {"id": n, "error": "text"}                        call n failed
//                     {"id": n, "error": "call cancelled", "name": "CancelError"}
//                                                                       call n was cancelled
//                     {"event": "name", "data": <payload>}              an event, to every page
// The method id is MethodID(service, method) (method_id.h). A cancelled call is answered at
// once; whatever its handler returns later is dropped. A page that goes away cancels every
// call it started. Each page has at most kMaxCallsPerPage calls at once; more are refused,
// and so is a call whose id is that of one of the page's calls still running.
//
// What a page costs is bounded. At most kMaxBusyCallsPerPage of its calls compute at once: a
// call whose thread waits (on a server, a timer, a lock) does not count, so a long call never
// holds up the page, while a burst of calls that each build a large answer is built a few at
// a time. However long they wait, at most kMaxRunningCallsPerPage of a page's calls hold a
// worker at once, and at most kMaxRunningCalls in all, of which the last kReservedWorkers go
// only to pages holding fewer than kMinWorkersPerPage: however many pages fill the rest with
// slow calls, a page that arrives is served. When the workers are all taken, freed ones go
// to the pages with waiting calls in turn.
//
// What a page's answers hold is bounded too. Its unwritten bytes are the answers whose
// handlers have returned and that its transport has not yet written out, the one being
// written included. While they are over the page's limit none of its waiting calls start:
// they stay parked, since a page slow to read large answers has lost nothing, and start
// once it catches up. While it has any unwritten bytes, every started call of the page
// counts as computing, waiting or not, so a page that is behind with its answers never has
// more than kMaxBusyCallsPerPage calls building new ones. A finished call waits for room in
// its page's transport (Hold) before its answer goes out: a page reading at full speed
// slows its calls down and loses nothing. A page whose transport gives up on it (stops
// Accepting) has its remaining calls refused rather than started.
//
// What pages send is bounded across them too: every frame holds its size of a budget of
// kMaxIncomingBytes from its arrival until its call has let go of its arguments; a frame
// past the budget is refused by its id, which a transport that stops keeping the frame
// reads from its start.
//
// A running call can ask its own page a question (a path, a password) with Ask: that page
// alone gets {"event": "page:ask", "data": {"id": q, "kind": ..., ...}}, shows its dialog
// and answers with the bound method EngineService.AnswerPage(q, answer); a question that
// ends otherwise (its call cancelled, its page gone) is withdrawn with the event
// "page:ask-end" {"id": q}.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/emitter.h"
#include "base/json.h"
#include "shell/worker_pool.h"

namespace brume::shell {

// One connected page. Send and Accepting may be called from any thread.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void Send(std::string frame) = 0;
  // False once the page is being closed for not reading its answers.
  virtual bool Accepting() const { return true; }
  // Bytes sent to the page and not yet written out, the frame being written included, and
  // the most of them the page may have before its calls wait.
  virtual size_t Unwritten() const { return 0; }
  virtual size_t UnwrittenLimit() const { return SIZE_MAX; }
  // Waits until the page has room for an answer of `bytes` beside what it has not read yet,
  // and keeps that room for SendHeld (or gives it back with Unhold). A page with nothing
  // unread has room for any answer. False when the page is being closed or ctx ends first.
  virtual bool Hold(size_t bytes, const Context& ctx) { return true; }
  virtual void SendHeld(std::string frame) { Send(std::move(frame)); }
  virtual void Unhold(size_t bytes) {}
};

inline constexpr size_t kMaxCallsPerPage = 256;
inline constexpr size_t kMaxBusyCallsPerPage = 4;
inline constexpr size_t kMaxRunningCallsPerPage = 128;
inline constexpr size_t kMaxRunningCalls = 512;
inline constexpr size_t kReservedWorkers = 128;
inline constexpr size_t kMinWorkersPerPage = 2;
inline constexpr size_t kMaxIncomingBytes = 128u << 20;

class Bridge : public Emitter {
 public:
  // args is the JSON array the page sent; the result is the JSON value of the answer.
  using Handler = std::function<Result<Json>(const Context& ctx, const Json& args)>;
  // Appends the JSON text of the answer to out, which already holds the start of the reply
  // frame: a large answer is written once, straight into the frame that goes out.
  using TextHandler = std::function<Result<void>(const Context& ctx, const Json& args, std::string& out)>;

  Bridge();
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers before any page connects. A second registration of a name replaces the first.
  void Register(std::string_view service, std::string_view method, Handler handler);
  void RegisterText(std::string_view service, std::string_view method, TextHandler handler);
  // The qualified names of the registered methods, sorted.
  std::vector<std::string> MethodNames() const;

  void Attach(std::shared_ptr<Peer> peer);
  // Pages now attached.
  size_t Pages() const;
  // Cancels the peer's running calls; their answers are dropped.
  void Detach(const Peer* peer);

  // A frame's share of kMaxIncomingBytes, given back when the last copy of it goes.
  using Lease = std::shared_ptr<const void>;
  // A share of `bytes`; null when the budget has no room for it. Frames under kSmallFrame
  // always get theirs (a cancel is never refused).
  Lease TakeIncoming(size_t bytes);
  static constexpr size_t kSmallFrame = size_t{64} * 1024;
  // Answers the frame starting with `start`, refused for want of a share, by its id; false
  // when no id can be read there (the page puts it first).
  bool RefuseIncoming(const std::shared_ptr<Peer>& from, std::string_view start);

  // Handles one frame from a page. Calls run on the worker pool, never on the caller's thread.
  // A transport that took the frame's share as it read it passes it in.
  void Receive(const std::shared_ptr<Peer>& from, std::string_view frame, Lease lease = nullptr);

  // Runs task on the worker pool (transports decode large frames there); false when the
  // pool refuses it.
  bool Offload(std::function<void()> task);

  // Sends the event to every attached page; false when none is attached.
  bool Emit(std::string_view event, const Json& payload) override;

  // Cancels every running call, refuses new ones and waits a little for the workers.
  void Close();

  // Asks the page that made the call of ctx and waits for its answer: the answer, or
  // nullopt when the page cancelled the question. Fails with kCancelled when ctx ends, and
  // when ctx belongs to no call of a page that is still there.
  Result<std::optional<Json>> Ask(const Context& ctx, std::string_view kind, Json question);
  // Answers question id (null: the page cancelled it). ctx is the answering call's: only the
  // page that was asked can answer.
  Result<void> Answer(const Context& ctx, int64_t id, Json answer);

 private:
  struct Method {
    std::string name;
    TextHandler handler;
  };
  // A running call: its page and the page's id for it (as JSON text). Pages are told apart
  // by ownership, not address, so a new page at a freed page's address is another page.
  struct CallKey {
    std::weak_ptr<Peer> peer;
    std::string id;
    bool operator<(const CallKey& other) const {
      if (peer.owner_before(other.peer)) return true;
      if (other.peer.owner_before(peer)) return false;
      return id < other.id;
    }
  };

  // A call of a page, from its frame until its answer.
  struct Call {
    CancelFunc cancel;
    uint64_t serial = 0;   // tells a call apart from a later one that reuses its id
    bool started = false;  // handed to the worker pool
    int tid = 0;           // the worker thread running it, once it runs
  };
  // Bytes of a page's answers whose handlers have returned and that are not yet handed to
  // the page. Kept apart from the calls' lock: a finished call counts before it waits for it.
  using Built = std::shared_ptr<std::atomic<size_t>>;
  // A call waiting for the page to have fewer busy calls.
  struct Waiting {
    CallKey key;
    uint64_t serial;
    Json id;
    std::shared_ptr<const Method> method;
    Context ctx;
    Json args;
    Lease lease;  // let go of with the arguments
    Built built;
  };

  void Run(Waiting call);
  // The call's worker is free again: its page and the bridge may start another.
  void Release(const std::weak_ptr<Peer>& peer);
  // Removes the call; false when it was already answered (cancelled) or replaced.
  bool Finish(const CallKey& key, uint64_t serial);
  // Calls of the page, started or waiting; calls_mu_ held.
  size_t PageCalls(const std::weak_ptr<Peer>& peer) const;
  // Started calls of the page that are computing (not waiting; every one when waiting
  // counts), up to limit; calls_mu_ held.
  size_t BusyCalls(const std::weak_ptr<Peer>& peer, size_t limit, bool waiting_counts) const;
  // The most workers in all with which the page may start another call; calls_mu_ held.
  size_t WorkersFor(const std::weak_ptr<Peer>& page) const;
  // Starts waiting calls, one page's at a time in turn, each page while fewer than
  // kMaxBusyCallsPerPage of its calls are busy, it holds fewer than kMaxRunningCallsPerPage
  // workers and its unwritten answers are within its limit.
  void Dispatch();
  // Looks again at pages with waiting calls, whose busy calls may have begun to wait.
  void WatchWaiting(const std::stop_token& stop);

  // Room beyond the calls for the transports' own tasks (decoding large frames).
  WorkerPool pool_{4, std::chrono::seconds(30), kMaxRunningCalls + 64};

  mutable std::mutex methods_mu_;
  // Guarded by methods_mu_ (filled before pages connect):
  std::unordered_map<uint32_t, std::shared_ptr<const Method>> methods_;

  mutable std::mutex peers_mu_;
  // Guarded by peers_mu_:
  std::vector<std::shared_ptr<Peer>> peers_;

  // Bytes of frames held from their arrival until their calls let go of their arguments;
  // shared with the leases, which may outlive a bridge that timed out waiting for workers.
  std::shared_ptr<std::atomic<size_t>> incoming_ = std::make_shared<std::atomic<size_t>>(0);

  std::mutex calls_mu_;
  std::condition_variable_any waiting_cv_;  // signalled when a page gets waiting calls
  // Guarded by calls_mu_:
  std::map<CallKey, Call> calls_;
  std::map<std::weak_ptr<Peer>, std::deque<Waiting>, std::owner_less<>> waiting_;
  // Workers held by each page's calls, until their handlers return (even once cancelled).
  std::map<std::weak_ptr<Peer>, size_t, std::owner_less<>> holding_;
  std::map<std::weak_ptr<Peer>, Built, std::owner_less<>> built_;  // pages with calls
  size_t running_ = 0;                                             // workers held by calls, all pages
  std::weak_ptr<Peer> turn_;                                       // the page last given a worker
  uint64_t next_serial_ = 0;
  bool closed_ = false;

  // A question waiting for its page's answer.
  // NOLINTNEXTLINE(bugprone-exception-escape): Json's noexcept move runs its invariant check, which does not throw.
  struct Question {
    std::weak_ptr<Peer> page;
    bool answered = false;
    Json answer;
  };
  std::mutex asks_mu_;
  std::condition_variable asks_cv_;
  // Guarded by asks_mu_:
  int64_t last_ask_ = 0;
  std::map<int64_t, Question> asks_;

  std::jthread watcher_;  // last: it stops before the state it reads goes
};

// The page that made the call of ctx (set on every call's context), or null.
std::shared_ptr<Peer> CallingPage(const Context& ctx);

}  // namespace brume::shell
