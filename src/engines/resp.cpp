#include "engines/resp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "rediscmd/wire.h"

namespace brume::engines {

namespace {

constexpr int kSliceMs = 50;

// Waits for the events on fd until the deadline or the end of ctx.
Result<void> WaitFd(const Context& ctx, int fd, short events, Clock::time_point deadline, std::string_view what) {
  for (;;) {
    BRUME_CHECK(ctx.Err());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Failf("{}: i/o timeout", what);
    pollfd p{.fd = fd, .events = events};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long>(left, kSliceMs)));
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return Failf("{}: {}", what, std::strerror(errno));
  }
}

}  // namespace

Result<RespConn> RespConn::Dial(const Context& ctx, const std::string& host, int port,
                                std::chrono::milliseconds dial_limit, std::chrono::milliseconds read_limit) {
  BRUME_CHECK(ctx.Err());
  std::string address = fmt::format("{}:{}", host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* info = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &info); rc != 0) {
    return Failf("dial tcp {}: {}", address, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(info, ::freeaddrinfo);
  int fd = ::socket(info->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Failf("dial tcp {}: {}", address, std::strerror(errno));
  RespConn conn(fd, read_limit);
  if (::connect(fd, info->ai_addr, info->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return Failf("dial tcp {}: {}", address, std::strerror(errno));
    auto waited = WaitFd(ctx, fd, POLLOUT, Clock::now() + dial_limit, "dial tcp " + address);
    if (!waited) return Fail(waited.error());
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Failf("dial tcp {}: {}", address, std::strerror(err));
  }
  return conn;
}

RespConn::RespConn(RespConn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), read_limit_(other.read_limit_), buffer_(std::move(other.buffer_)) {}

RespConn& RespConn::operator=(RespConn&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    read_limit_ = other.read_limit_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

RespConn::~RespConn() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RespValue> RespConn::Do(const Context& ctx, const std::vector<std::string>& args) {
  std::string out;
  rediscmd::AppendCommand(out, args);
  auto deadline = Clock::now() + read_limit_;
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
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
  auto value = BRUME_TRY(ReadValue(ctx, deadline));
  if (value.type == RespValue::Type::kError) return Fail(value.str);
  return value;
}

Result<void> RespConn::Fill(const Context& ctx, Clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
      return {};
    }
    if (n == 0) return Fail("EOF");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failf("read: {}", std::strerror(errno));
    BRUME_CHECK(WaitFd(ctx, fd_, POLLIN, deadline, "read"));
  }
}

namespace {

RespValue FromReply(rediscmd::Reply reply) {
  using Kind = rediscmd::Reply::Kind;
  RespValue value;
  switch (reply.kind) {
    case Kind::kNil: break;
    case Kind::kStatus: value.type = RespValue::Type::kSimple; value.str = std::move(reply.text); break;
    case Kind::kError: value.type = RespValue::Type::kError; value.str = std::move(reply.text); break;
    case Kind::kInteger: value.type = RespValue::Type::kInteger; value.integer = reply.integer; break;
    case Kind::kArray:
      value.type = RespValue::Type::kArray;
      for (auto& item : reply.items) value.array.push_back(FromReply(std::move(item)));
      break;
    default: value.type = RespValue::Type::kBulk; value.str = rediscmd::DefaultText(reply); break;
  }
  return value;
}

}  // namespace

Result<RespValue> RespConn::ReadValue(const Context& ctx, Clock::time_point deadline) {
  for (;;) {
    size_t used = 0;
    auto reply = BRUME_TRY(rediscmd::DecodeReply(buffer_, &used));
    if (reply) {
      buffer_.erase(0, used);
      return FromReply(std::move(*reply));
    }
    BRUME_CHECK(Fill(ctx, deadline));
  }
}

}  // namespace brume::engines
