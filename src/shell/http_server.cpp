#include "shell/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "assets.h"
#include "base/encoding.h"
#include "base/memory.h"
#include "base/random.h"

namespace brume::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;

namespace {

using Request = http::request<http::string_body>;

constexpr size_t kMaxRequestBody = size_t{64} * 1024;
// Frames up to this size are decoded on the I/O thread; larger ones on a worker, so that
// one page's large script never holds up every other page.
constexpr size_t kInlineFrame = size_t{256} * 1024;

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of name in a query string ("a=1&token=x"), undecoded.
std::string_view QueryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

// A connection that Stop closes.
class Connection {
 public:
  virtual ~Connection() = default;
  // On the I/O thread: closes the socket, which ends every pending operation.
  virtual void CloseNow() = 0;
};

struct internal::HttpServerState : std::enable_shared_from_this<internal::HttpServerState> {
  HttpServerState(Bridge& b, HttpLimits l) : bridge(b), limits(l) {}

  Bridge& bridge;
  const HttpLimits limits;
  asio::io_context ioc{1};
  Tcp::acceptor acceptor{ioc};
  asio::steady_timer backoff{ioc};
  std::thread thread;
  std::promise<void> done;  // set when the I/O thread has run out of work
  std::future<void> finished;
  std::string token;
  std::string authority;        // "127.0.0.1:<port>", what Host must say
  std::string local_authority;  // "localhost:<port>", the other name of the same address
  uint16_t port = 0;

  // Touched only on the I/O thread: every connection, for Stop to close; the plain HTTP
  // ones, oldest first, for the cap.
  std::vector<std::weak_ptr<Connection>> connections;
  std::list<std::weak_ptr<Connection>> waiting;

  void Track(std::weak_ptr<Connection> connection) {
    std::erase_if(connections, [](const auto& w) { return w.expired(); });
    connections.push_back(std::move(connection));
  }
  // Makes room for one more plain HTTP connection by closing the oldest beyond the cap.
  void Admit(std::weak_ptr<Connection> connection) {
    waiting.remove_if([](const auto& w) { return w.expired(); });
    while (waiting.size() >= limits.max_waiting && !waiting.empty()) {
      if (auto oldest = waiting.front().lock()) oldest->CloseNow();
      waiting.pop_front();
    }
    waiting.push_back(std::move(connection));
  }
  void Accept();
  // Host and Origin name this server (an Origin is required when origin_required).
  bool OwnRequest(const Request& req, bool origin_required) const;
  bool HasToken(const Request& req) const;
};

// One page's WebSocket: frames in go to the bridge, frames out are queued on the I/O thread.
class WsSession : public Peer, public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<internal::HttpServerState> server, beast::tcp_stream&& stream)
      : server_(std::move(server)), ws_(std::move(stream)), stall_(ws_.get_executor()) {}

  void Start(const Request& req) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(server_->limits.max_frame);
    // A reply goes out as one frame, written in as few calls as the socket takes: split into
    // the stream's default 4 KB fragments, a 2 MB answer cost 500 writes, each waking the
    // browser's network process, and most of the reply's time on the way.
    ws_.auto_fragment(false);
    // Compressing costs far more than it saves on a loopback socket: offers are declined.
    websocket::permessage_deflate deflate;
    deflate.server_enable = false;
    ws_.set_option(deflate);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->server_->bridge.Attach(self);
      self->attached_ = true;
      self->Read();
    });
  }

  // Any thread. Answers wait for room (Hold) before they come here; what comes unasked
  // (events, refusals) is queued at once, up to twice the limit: past that the page is far
  // behind, and it is closed here so that it costs no more memory.
  void Send(std::string frame) override {
    if (dropped_.load(std::memory_order_relaxed)) return;
    size_t waiting = waiting_.fetch_add(frame.size()) + frame.size();
    if (waiting > 2 * server_->limits.max_queued && waiting != frame.size()) {
      Drop();
      return;
    }
    Enqueue(std::move(frame));
  }

  bool Hold(size_t bytes, const Context& ctx) override {
    // The hook only wakes the wait: it runs under the bridge's lock, which SendHeld's caller
    // takes after this one, so it must not take this one.
    CancelHook hook = ctx.OnCancel([this] { room_cv_.notify_all(); });
    std::unique_lock lock(room_mu_);
    for (;;) {
      if (dropped_.load() || ctx.Done()) return false;
      size_t used = waiting_.load() + held_;
      if (used == 0 || used + bytes <= server_->limits.max_queued) break;
      room_cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    held_ += bytes;
    return true;
  }

  void SendHeld(std::string frame) override {
    {
      std::lock_guard lock(room_mu_);
      waiting_ += frame.size();
      held_ -= frame.size();
    }
    if (dropped_.load()) return;
    Enqueue(std::move(frame));
  }

  void Unhold(size_t bytes) override {
    {
      std::lock_guard lock(room_mu_);
      held_ -= bytes;
    }
    room_cv_.notify_all();
  }

  // Once the page is being closed its waiting calls are not started.
  bool Accepting() const override { return !dropped_.load(std::memory_order_relaxed); }
  size_t Unwritten() const override { return unwritten_.load(std::memory_order_relaxed); }
  size_t UnwrittenLimit() const override { return server_->limits.max_queued; }

  void CloseNow() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Pieces in which frames are read, so that a large one holds its share as it grows.
  static constexpr size_t kPiece = size_t{256} * 1024;

  void Enqueue(std::string frame) {
    unwritten_ += frame.size();
    asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(frame));
      if (self->queue_.size() > 1) return;
      self->Progressed();
      self->WatchStall();
      self->Write();
    });
  }

  void Drop() {
    {
      std::lock_guard lock(room_mu_);
      dropped_ = true;
    }
    room_cv_.notify_all();
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

  void Read() {
    ws_.async_read_some(buffer_, kPiece, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->End();
        return;
      }
      self->Took();
      if (!self->ws_.is_message_done()) {
        self->Read();
        return;
      }
      self->Deliver();
    });
  }

  // A large frame holds its share of the pages' budget as it grows; past the budget the rest
  // of it is read and thrown away, its start kept to answer it by its id.
  void Took() {
    if (refused_) {
      buffer_.consume(buffer_.size());
      return;
    }
    size_t size = buffer_.size();
    if (size <= kInlineFrame) return;
    while (taken_ < size) {
      auto lease = server_->bridge.TakeIncoming(kPiece);
      if (lease == nullptr) {
        refused_ = true;
        start_ = beast::buffers_to_string(beast::buffers_prefix(kInlineFrame, buffer_.data()));
        buffer_.consume(buffer_.size());
        buffer_.shrink_to_fit();
        leases_.clear();
        taken_ = 0;
        return;
      }
      leases_.push_back(std::move(lease));
      taken_ += kPiece;
    }
  }

  void Deliver() {
    auto self = shared_from_this();
    if (refused_) {
      refused_ = false;
      bool answered = server_->bridge.RefuseIncoming(self, start_);
      start_ = std::string();
      // A call that can be neither run nor answered would leave the page waiting for good.
      if (!answered) {
        CloseNow();
        End();
        return;
      }
      Read();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kInlineFrame) buffer_.shrink_to_fit();
    Bridge::Lease lease;
    if (!leases_.empty()) lease = std::make_shared<std::vector<Bridge::Lease>>(std::move(leases_));
    leases_.clear();
    taken_ = 0;
    if (text.size() <= kInlineFrame) {
      server_->bridge.Receive(self, text, std::move(lease));
      Read();
      return;
    }
    // The next frame is read once this one is decoded: frames stay in order (a cancel
    // never overtakes its call) and a page holds one large frame in memory at a time.
    auto decode = [self, text = std::move(text), lease = std::move(lease)]() mutable {
      self->server_->bridge.Receive(self, text, std::move(lease));
      text = std::string();
      ReleaseFreeMemory();
      asio::post(self->ws_.get_executor(), [self] { self->Read(); });
    };
    auto shared = std::make_shared<decltype(decode)>(std::move(decode));
    if (!server_->bridge.Offload([shared] { (*shared)(); })) (*shared)();
  }

  void Write() {
    {
      std::lock_guard lock(room_mu_);
      waiting_ -= queue_.front().size();  // now being written, no longer waiting
    }
    room_cv_.notify_all();
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->End();
        return;
      }
      self->Progressed();
      self->Wrote();
    });
  }

  void Wrote() {
    bool large = queue_.front().size() >= kLargeAllocation;
    unwritten_ -= queue_.front().size();
    queue_.pop_front();
    if (!queue_.empty()) {
      Write();
    } else if (large) {
      server_->bridge.Offload(ReleaseFreeMemory);
    }
  }

  void Progressed() { progress_ = std::chrono::steady_clock::now(); }

  // Bytes the page has acknowledged, which grow while it reads even inside one large frame.
  uint64_t Acked() {
    // The kernel's tcp_info goes on past the C library's: the counter follows two rates.
    struct {
      tcp_info base;
      uint64_t pacing_rate, max_pacing_rate, bytes_acked;
    } info{};
    socklen_t size = sizeof info;
    int fd = beast::get_lowest_layer(ws_).socket().native_handle();
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < sizeof info) return 0;
    return info.bytes_acked;
  }

  // A page is closed only once it stops reading: nothing of its frames taken for
  // stall_timeout while it has some.
  void WatchStall() {
    if (watching_) return;
    watching_ = true;
    stall_.expires_after(server_->limits.stall_timeout / 4);
    stall_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->watching_ = false;
      if (ec || self->closed_ || self->queue_.empty()) return;
      if (uint64_t acked = self->Acked(); acked != self->acked_) {
        self->acked_ = acked;
        self->Progressed();
      }
      if (std::chrono::steady_clock::now() - self->progress_ >= self->server_->limits.stall_timeout) {
        self->Drop();
        return;
      }
      self->WatchStall();
    });
  }

  void End() {
    if (closed_) return;
    closed_ = true;
    {
      std::lock_guard lock(room_mu_);
      dropped_ = true;
    }
    room_cv_.notify_all();
    queue_.clear();
    stall_.cancel();
    leases_.clear();
    if (attached_) server_->bridge.Detach(this);  // cancels the page's calls
    server_->bridge.Offload(ReleaseFreeMemory);   // what the page's frames held
  }

  std::shared_ptr<internal::HttpServerState> server_;  // keeps the I/O context alive as long as we are
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  // Bytes sent but not yet being written; sent and not yet written out; and whether later
  // frames are dropped.
  std::atomic<size_t> waiting_{0};
  std::atomic<size_t> unwritten_{0};
  std::atomic<bool> dropped_{false};

  std::mutex room_mu_;
  std::condition_variable room_cv_;  // signalled when room may have been made
  // Guarded by room_mu_:
  size_t held_ = 0;  // room kept for answers about to be sent

  // Touched only on the I/O thread:
  std::deque<std::string> queue_;
  asio::steady_timer stall_;
  std::chrono::steady_clock::time_point progress_;  // when the page last took some of its frames
  uint64_t acked_ = 0;
  bool watching_ = false;
  std::vector<Bridge::Lease> leases_;  // the frame being read's share of the budget
  size_t taken_ = 0;
  bool refused_ = false;  // the frame being read is over the budget
  std::string start_;     // and its start
  bool attached_ = false;
  bool closed_ = false;
};

namespace {

// One HTTP connection: requests are answered in turn until one upgrades to /bridge.
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<internal::HttpServerState> server, Tcp::socket&& socket)
      : server_(std::move(server)), stream_(std::move(socket)) {
    // Replies and events are separate small writes: Nagle's algorithm would hold the second
    // back until the page's delayed acknowledgement of the first.
    beast::error_code ignored;
    stream_.socket().set_option(Tcp::no_delay(true), ignored);
  }

  void CloseNow() override {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  void Read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(server_->limits.request_timeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(Tcp::socket::shutdown_both, ignored);
        return;
      }
      self->Handle(self->parser_->release());
    });
  }

 private:
  void Handle(const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    bool bridge = path == "/bridge";
    // The bridge drives everything the user can do: it needs the token, and the Origin that
    // every browser sends with a WebSocket, so that no other page can use a leaked token.
    if (!server_->OwnRequest(req, bridge) || (bridge && !server_->HasToken(req))) {
      Reply(Plain(req, http::status::forbidden, "forbidden"), false);
      return;
    }
    if (bridge) {
      if (!websocket::is_upgrade(req)) {
        Reply(Plain(req, http::status::bad_request, "WebSocket only"), false);
        return;
      }
      auto ws = std::make_shared<WsSession>(server_, std::move(stream_));
      server_->Track(ws);
      ws->Start(req);
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Reply(Plain(req, http::status::method_not_allowed, "method not allowed"), req.keep_alive());
      return;
    }
    std::string file = path == "/" ? "/index.html" : std::string(path);
    auto data = assets::Find(file);
    if (!data) {
      Reply(Plain(req, http::status::not_found, "not found"), req.keep_alive());
      return;
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(assets::MimeType(file)));
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Content-Type-Options", "nosniff");
    if (file == "/index.html") {
      res.set(http::field::cache_control, "no-store");
    } else {
      res.set(http::field::cache_control, "no-cache");
    }
    if (req.method() == http::verb::head) {
      res.content_length(data->size());
    } else {
      res.body().assign(data->data(), data->size());
      res.prepare_payload();
    }
    res.keep_alive(req.keep_alive());
    Reply(std::move(res), req.keep_alive());
  }

  static http::response<http::string_body> Plain(const Request& req, http::status status, std::string_view text) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("Referrer-Policy", "no-referrer");
    res.body() = std::string(text) + "\n";
    res.prepare_payload();
    return res;
  }

  void Reply(http::response<http::string_body> res, bool keep_alive) {
    res.keep_alive(keep_alive);
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(res));
    http::async_write(stream_, *shared, [self = shared_from_this(), shared, keep_alive](beast::error_code ec, size_t) {
      if (!ec && keep_alive) {
        self->Read();
        return;
      }
      beast::error_code ignored;
      self->stream_.socket().shutdown(Tcp::socket::shutdown_both, ignored);
    });
  }

  std::shared_ptr<internal::HttpServerState> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

void internal::HttpServerState::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [self = shared_from_this()](beast::error_code ec, Tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of file descriptors (or memory): the pending connection stays pending, so
      // accepting again at once would fail again at once, at full speed.
      self->backoff.expires_after(self->limits.accept_backoff);
      self->backoff.async_wait([self](beast::error_code wait) {
        if (!wait && self->acceptor.is_open()) self->Accept();
      });
      return;
    }
    auto session = std::make_shared<HttpSession>(self, std::move(socket));
    self->Track(session);
    self->Admit(session);
    session->Read();
    self->Accept();
  });
}

namespace {

std::string_view Field(const Request& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
}

}  // namespace

bool internal::HttpServerState::OwnRequest(const Request& req, bool origin_required) const {
  std::string_view host = Field(req, http::field::host);
  if (host != authority && host != local_authority) return false;
  if (req.find(http::field::origin) == req.end()) return !origin_required;
  std::string_view origin = Field(req, http::field::origin);
  return origin == "http://" + authority || origin == "http://" + local_authority;
}

bool internal::HttpServerState::HasToken(const Request& req) const {
  std::string_view target(req.target().data(), req.target().size());
  size_t q = target.find('?');
  std::string_view given = q == std::string_view::npos ? std::string_view() : QueryParam(target.substr(q + 1), "token");
  return SameSecret(given, token);
}

HttpServer::HttpServer(Bridge& bridge, HttpLimits limits)
    : impl_(std::make_shared<internal::HttpServerState>(bridge, limits)) {}

HttpServer::~HttpServer() { Stop(); }

Result<void> HttpServer::Start(std::string_view listen) {
  std::string host = "127.0.0.1";
  uint16_t port = kDefaultPort;
  bool fall_back = listen.empty();
  if (!listen.empty()) {
    size_t colon = listen.rfind(':');
    std::string_view port_text = colon == std::string_view::npos ? listen : listen.substr(colon + 1);
    if (colon != std::string_view::npos) {
      host = std::string(listen.substr(0, colon));
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535 || port_text.empty()) {
      return Failf("listen address {:?}: bad port", listen);
    }
    port = static_cast<uint16_t>(value);
  }
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return Failf("listen address {:?}: {}", listen, ec.message());
  if (!address.is_loopback()) return Failf("listen address {:?}: only loopback addresses are served", listen);

  auto token = RandomBytes(32);
  if (!token) return Fail(token.error().Wrap("listen"));
  impl_->token = HexEncode(*token);

  auto open = [&](uint16_t p) -> beast::error_code {
    beast::error_code e;
    impl_->acceptor.close(e);
    Tcp::endpoint endpoint(address, p);
    impl_->acceptor.open(endpoint.protocol(), e);
    if (e) return e;
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true), e);
    impl_->acceptor.bind(endpoint, e);
    if (e) return e;
    impl_->acceptor.listen(asio::socket_base::max_listen_connections, e);
    return e;
  };
  ec = open(port);
  if (ec && fall_back) ec = open(0);
  if (ec)
    return Failf("listen on {}: {}", listen.empty() ? fmt::format("{}:{}", host, port) : std::string(listen),
                 ec.message());

  impl_->port = impl_->acceptor.local_endpoint().port();
  std::string shown = address.is_v6() ? "[" + host + "]" : host;
  impl_->authority = fmt::format("{}:{}", shown, impl_->port);
  impl_->local_authority = fmt::format("localhost:{}", impl_->port);
  impl_->Accept();
  impl_->finished = impl_->done.get_future();
  impl_->thread = std::thread([impl = impl_] {
    // Named so that it can be told apart from the others (top -H, a debugger, the tests).
    pthread_setname_np(pthread_self(), kIoThreadName);
    impl->ioc.run();
    impl->done.set_value();
  });
  return {};
}

void HttpServer::Stop() {
  if (!impl_->thread.joinable()) return;
  // Closing every socket ends every pending operation, so the I/O thread runs out of work.
  asio::post(impl_->ioc, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->backoff.cancel();
    for (auto& w : impl->connections) {
      if (auto c = w.lock()) c->CloseNow();  // one I/O thread: every handler runs here
    }
    impl->connections.clear();
  });
  if (impl_->finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) impl_->ioc.stop();
  impl_->thread.join();
}

uint16_t HttpServer::Port() const { return impl_->port; }

const std::string& HttpServer::Token() const { return impl_->token; }

std::string HttpServer::Url() const { return fmt::format("http://{}/?token={}", impl_->authority, impl_->token); }

}  // namespace brume::shell
