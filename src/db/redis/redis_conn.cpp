/*
 * Carries Redis commands over one non-blocking socket, with or without TLS, and hands back replies
 * in the order the commands were sent. Pipeline and ConsoleView share one path: Send writes the
 * encoded commands, NextReply calls Fill until a whole reply is buffered, and Done makes the
 * connection reusable. Between Send and Done the connection counts as broken, so an early return
 * on any error leaves it marked that way. Blocking happens in WaitFd, which watches both the
 * deadline and the context. The object owns its descriptor and TLS handles, and moving it
 * transfers them.
 */
#include "db/redis/redis_conn.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/err.h>

#include "rediscmd/wire.h"

namespace brume::db {

namespace {

// The longest single poll, and so roughly the longest delay before WaitFd notices a cancelled
// context.
constexpr int kSliceMs = 50;

Result<void> WaitFd(const Context& ctx, int fd, short events, Clock::time_point deadline, std::string_view what) {
  for (;;) {
    BRUME_CHECK(ctx.Err());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Failf("{}: i/o timeout", what);
    pollfd p{.fd = fd, .events = events, .revents = 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long>(left, kSliceMs)));
    // Error and hang-up events also count as ready; the socket call that follows reports what went
    // wrong. A poll that merely ran out its slice, or was interrupted by a signal, goes round
    // again.
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return Failf("{}: {}", what, std::strerror(errno));
  }
}

// Takes the oldest entry from the thread's OpenSSL error queue, or says "unknown error" when the
// queue is empty.
std::string SSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return fmt::format("{}: {}", what, text);
}

}  // namespace

Result<RedisConn> RedisConn::Dial(const Context& ctx, const RedisDialOptions& options) {
  BRUME_CHECK(ctx.Err());
  // This form is for messages; an IPv6 host gets brackets so that its colons stay apart from the
  // port's.
  std::string address = options.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", options.host, options.port)
                                                                    : fmt::format("{}:{}", options.host, options.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* info = nullptr;
  if (int rc = ::getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(), &hints, &info); rc != 0) {
    return Failf("dial tcp {}: {}", address, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(info, ::freeaddrinfo);
  // From here conn owns whatever is opened, so each early return below closes the socket through
  // its destructor.
  RedisConn conn;
  conn.io_limit_ = options.io_limit;
  conn.fd_ = ::socket(info->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (conn.fd_ < 0) return Failf("dial tcp {}: {}", address, std::strerror(errno));
  if (::connect(conn.fd_, info->ai_addr, info->ai_addrlen) != 0) {
    // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
    // attempt ends, whether it succeeded or not, so SO_ERROR has to be read for the outcome.
    if (errno != EINPROGRESS) return Failf("dial tcp {}: {}", address, std::strerror(errno));
    BRUME_CHECK(WaitFd(ctx, conn.fd_, POLLOUT, Clock::now() + options.dial_limit, "dial tcp " + address));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(conn.fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Failf("dial tcp {}: {}", address, std::strerror(err));
  }
  // The handshake gets a full dial_limit of its own, counted from its start.
  if (options.tls) BRUME_CHECK(conn.Handshake(ctx, *options.tls, options.dial_limit));
  return conn;
}

Result<void> RedisConn::Handshake(const Context& ctx, const TLSSettings& tls, std::chrono::milliseconds limit) {
  // Both handles are stored in members at once, so Reset frees them if a later step fails.
  ssl_ctx_ = BRUME_TRY(NewSSLContext(tls));
  ssl_ = SSL_new(ssl_ctx_);
  if (ssl_ == nullptr) return Fail(SSLError("tls"));
  BRUME_CHECK(ConfigureSSL(ssl_, tls));
  SSL_set_fd(ssl_, fd_);
  auto deadline = Clock::now() + limit;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue; an old entry left there would make a
    // plain "want read" look like a failure. The reads and writes below clear it for the same
    // reason.
    ERR_clear_error();
    int rc = SSL_connect(ssl_);
    if (rc == 1) return {};
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ) {
      BRUME_CHECK(WaitFd(ctx, fd_, POLLIN, deadline, "tls handshake"));
    } else if (err == SSL_ERROR_WANT_WRITE) {
      BRUME_CHECK(WaitFd(ctx, fd_, POLLOUT, deadline, "tls handshake"));
    } else {
      // A rejected certificate is reported first, since its message says more than the general
      // handshake error.
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) return Failf("tls: {}", X509_verify_cert_error_string(verify));
      return Fail(SSLError("tls handshake"));
    }
  }
}

// Takes the handles and leaves -1 and null behind, so the source's destructor releases nothing.
// The buffer and read_pos_ move together because the position is an offset into that buffer.
RedisConn::RedisConn(RedisConn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ssl_ctx_(std::exchange(other.ssl_ctx_, nullptr)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      broken_(other.broken_),
      io_limit_(other.io_limit_),
      buffer_(std::move(other.buffer_)),
      read_pos_(other.read_pos_) {}

RedisConn& RedisConn::operator=(RedisConn&& other) noexcept {
  if (this != &other) {
    // Releases this object's own socket and TLS handles before they are overwritten, or they would
    // leak.
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    ssl_ctx_ = std::exchange(other.ssl_ctx_, nullptr);
    ssl_ = std::exchange(other.ssl_, nullptr);
    broken_ = other.broken_;
    io_limit_ = other.io_limit_;
    buffer_ = std::move(other.buffer_);
    read_pos_ = other.read_pos_;
  }
  return *this;
}

RedisConn::~RedisConn() { Reset(); }

void RedisConn::Reset() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ssl_ctx_ != nullptr) SSL_CTX_free(ssl_ctx_);
  // SSL_set_fd does not give the descriptor to OpenSSL, so it is closed here. Clearing the fields
  // afterwards makes a second Reset harmless.
  if (fd_ >= 0) ::close(fd_);
  ssl_ = nullptr;
  ssl_ctx_ = nullptr;
  fd_ = -1;
}

Result<void> RedisConn::WriteAll(const Context& ctx, std::string_view data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // The length is an int, so one call offers at most 1 MiB. After a "want" result, sent is
      // unchanged and the retry passes the same bytes and length, as SSL_write requires.
      int n = SSL_write(ssl_, data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20)));
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      int err = SSL_get_error(ssl_, n);
      // TLS may need to read before it can write, so the wait follows what OpenSSL asks for.
      if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
        BRUME_CHECK(WaitFd(ctx, fd_, err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline, "write"));
        continue;
      }
      return Fail(SSLError("write"));
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      BRUME_CHECK(WaitFd(ctx, fd_, POLLOUT, deadline, "write"));
      continue;
    }
    return Failf("write: {}", std::strerror(errno));
  }
  return {};
}

// Appends at least one byte to buffer_ or fails. It tries a read before it waits, because OpenSSL
// may hold decrypted bytes that poll on the socket would not reveal.
Result<void> RedisConn::Fill(const Context& ctx, Clock::time_point deadline) {
  // Read straight into the buffer, in steps that a large reply fills in few reads.
  constexpr size_t kStep = size_t{64} * 1024;
  const size_t have = buffer_.size();
  for (;;) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      int n = 0;
      buffer_.resize_and_overwrite(have + kStep, [&](char* data, size_t size) {
        n = SSL_read(ssl_, data + have, static_cast<int>(size - have));
        // Returning have plus the bytes read trims the unused room; after a failed read the buffer
        // is back at its former length.
        return have + static_cast<size_t>(std::max(n, 0));
      });
      if (n > 0) return {};
      int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        BRUME_CHECK(WaitFd(ctx, fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "read"));
        continue;
      }
      if (err == SSL_ERROR_ZERO_RETURN) return Fail("EOF");
      return Fail(SSLError("read"));
    }
    ssize_t n = 0;
    buffer_.resize_and_overwrite(have + kStep, [&](char* data, size_t size) {
      n = ::recv(fd_, data + have, size - have, 0);
      return have + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n > 0) return {};
    if (n == 0) return Fail("EOF");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failf("read: {}", std::strerror(errno));
    BRUME_CHECK(WaitFd(ctx, fd_, POLLIN, deadline, "read"));
  }
}

Result<std::string_view> RedisConn::NextReply(const Context& ctx, Clock::time_point deadline) {
  // The scanner's positions are relative to read_pos_, so dropping the bytes before it keeps them.
  rediscmd::ReplyScanner scanner;
  // The buffer is checked before the socket is read: when three short replies arrive in one read,
  // the second and third need no further read. Consumed bytes are dropped only when more must be
  // read, which spares a shift of the buffer for each reply.
  while (!BRUME_TRY(scanner.Complete(std::string_view(buffer_).substr(read_pos_)))) {
    if (read_pos_ > 0) {
      buffer_.erase(0, read_pos_);
      read_pos_ = 0;
    }
    BRUME_CHECK(Fill(ctx, deadline));
  }
  std::string_view reply = std::string_view(buffer_).substr(read_pos_, scanner.Size());
  read_pos_ += scanner.Size();
  return reply;
}

Result<void> RedisConn::Send(const Context& ctx, const std::vector<std::vector<std::string>>& cmds,
                             Clock::time_point deadline) {
  if (broken_) return Fail("redis: connection closed");
  std::string out;
  for (const auto& args : cmds) rediscmd::AppendCommand(out, args);
  // Any failure part-way leaves replies unread: the connection cannot be reused.
  broken_ = true;
  return WriteAll(ctx, out, deadline);
}

// Called once the replies have been read and any view from NextReply is no longer needed, as
// erasing shifts the bytes it points to.
void RedisConn::Done() {
  buffer_.erase(0, read_pos_);
  read_pos_ = 0;
  broken_ = false;
}

Result<std::vector<rediscmd::Reply>> RedisConn::Pipeline(const Context& ctx,
                                                         const std::vector<std::vector<std::string>>& cmds) {
  // One deadline covers the write and all the replies together, not each reply separately.
  auto deadline = Clock::now() + io_limit_;
  BRUME_CHECK(Send(ctx, cmds, deadline));
  std::vector<rediscmd::Reply> replies;
  replies.reserve(cmds.size());
  while (replies.size() < cmds.size()) {
    std::string_view bytes = BRUME_TRY(NextReply(ctx, deadline));
    size_t used = 0;
    // Decoded before the next NextReply, which may move the buffer under bytes. A return from this
    // loop skips Done, so the connection stays broken.
    auto reply = BRUME_TRY(rediscmd::DecodeReply(bytes, &used));
    if (!reply) return Fail("redis: invalid reply");
    replies.push_back(std::move(*reply));
  }
  Done();
  return replies;
}

Result<rediscmd::ConsoleReply> RedisConn::ConsoleView(const Context& ctx, const std::vector<std::string>& args,
                                                      rediscmd::ConsoleForm form) {
  auto deadline = Clock::now() + io_limit_;
  BRUME_CHECK(Send(ctx, {args}, deadline));
  std::string_view bytes = BRUME_TRY(NextReply(ctx, deadline));
  // Formatted before Done because bytes points into the buffer, and kept as a Result so that a
  // formatting error does not skip Done.
  auto reply = rediscmd::ConsoleView(bytes, form);
  // The reply was read whole, so the connection stays in step even when it is an error.
  Done();
  return reply;
}

Result<rediscmd::Reply> RedisConn::Do(const Context& ctx, const std::vector<std::string>& args) {
  auto replies = BRUME_TRY(Pipeline(ctx, {args}));
  // One command yields exactly one reply, so index 0 exists. An error reply from the server is
  // returned as a value.
  return std::move(replies[0]);
}

}  // namespace brume::db
