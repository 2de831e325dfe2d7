/*
 * Carries connections over one SSH session with a single I/O thread. Callers of Forward and
 * OpenStream queue a request through Post and wait on a Pending; in Run, StartOpen creates a Link,
 * and Pump opens its channel, answers the caller and then copies bytes both ways. Forward is
 * answered with a loopback port, where Accept joins the incoming connection to the parked channel,
 * and OpenStream with one end of a socket pair. Links and listeners are used on the I/O thread,
 * while mu_ guards the request queue, the stop flag and the death reason shared with callers.
 */
#include "db/ssh/tunnel.h"

#include <libssh/server.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "db/ssh/ssh_config.h"

namespace brume::db {

namespace {

// Size of the buffer Pump keeps on its stack, and so the most one read moves.
constexpr size_t kChunk = size_t{64} * 1024;
// Data from the server waits here while the local reader is slow; beyond it the SSH
// window stops the server.
constexpr size_t kMaxBuffered = size_t{1024} * 1024;
constexpr auto kKeepAlive = std::chrono::seconds(30);
// A channel opened for a dial that no connection arrived for.
constexpr auto kParkedLimit = std::chrono::seconds(60);

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// A channel being opened for a caller of Forward or OpenStream.
struct SSHClient::Pending {
  std::string host;
  int port = 0;
  // Chooses what result holds: a socket descriptor for OpenStream when true, a local port for
  // Forward when false.
  bool stream = false;
  bool retried = false;
  std::string first_error;

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu:
  bool done = false;
  bool abandoned = false;
  Result<int> result = 0;

  // False when the caller gave up: the result is then the I/O thread's to undo.
  bool Complete(Result<int> r) {
    std::lock_guard lock(mu);
    if (abandoned) return false;
    result = std::move(r);
    done = true;
    cv.notify_all();
    return true;
  }
};

// One loopback port for one host and port on the far side. It stays open until the client dies or
// stops, so a repeated Forward to the same target gets the same port.
struct SSHClient::Listener {
  int fd = -1;
  std::string host;
  int port = 0;
  int local_port = 0;
};

// One local socket joined to one channel.
struct SSHClient::Link {
  int fd = -1;  // -1 while a channel waits for its connection
  ssh_channel ch = nullptr;
  std::string host;
  int port = 0;
  bool opening = true;
  std::shared_ptr<Pending> pending;  // opening for a caller
  Listener* parked_on = nullptr;     // open, waiting for a connection on this listener
  Clock::time_point parked_at;
  // Bytes taken from one side that the other has not accepted yet. to_remote only ever holds the
  // rest of a short channel write.
  std::string to_local, to_remote;
  // The first two record that a side ended its data, the last two that this was passed on to the
  // other side, which happens only once the buffer in that direction is empty.
  bool remote_eof = false, local_eof = false, sent_eof = false, shut_local = false;
  // A closed link stays in links_ until the end of the round, so that positions in links_ and in
  // the poll list keep matching.
  bool closed = false;
  short revents = 0;
};

SSHClient::SSHClient(ssh_session session, std::string address, std::shared_ptr<SSHClient> jump)
    : session_(session), fd_(ssh_get_fd(session)), address_(std::move(address)), jump_(std::move(jump)) {
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started after wake_ is set, because Run polls it from its first round.
  thread_ = std::thread([this] { Run(); });
}

SSHClient::~SSHClient() {
  Close();
  if (wake_ >= 0) close(wake_);
}

void SSHClient::Close() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  uint64_t one = 1;
  ssize_t ignored = write(wake_, &one, sizeof one);
  (void)ignored;
  // A thread cannot join itself, so the join is skipped when Close is called on the I/O thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // Freed after the join, because Run uses the session until it returns.
  if (session_ != nullptr) {
    FreeSSHSession(session_, fd_);
    session_ = nullptr;
  }
  // Last, because this session's traffic runs through the jump client, including the disconnect
  // sent just above.
  if (jump_) jump_->Close();
}

void FreeSSHSession(ssh_session session, int fd) {
  struct stat before {};
  // Device and inode are recorded before libssh runs; only they can tell afterwards whether the
  // descriptor number still means the same file.
  const bool open = fd >= 0 && fstat(fd, &before) == 0;
  if (ssh_is_connected(session) != 0) ssh_disconnect(session);
  ssh_free(session);
  // Closed only when libssh left it: otherwise the number may already name another file.
  struct stat after {};
  if (open && fstat(fd, &after) == 0 && after.st_dev == before.st_dev && after.st_ino == before.st_ino) close(fd);
}

std::string SSHClient::DeathReason() const {
  std::lock_guard lock(mu_);
  return death_;
}

Result<void> SSHClient::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return Fail("SSH tunnel is closed");
    if (dead_) return Failf("SSH tunnel to {} was lost: {}", address_, death_);
    requests_.push_back(std::move(fn));
  }
  // Adding to the eventfd counter makes poll return; otherwise the request could wait up to a
  // second for its timeout.
  uint64_t one = 1;
  ssize_t ignored = write(wake_, &one, sizeof one);
  (void)ignored;
  return {};
}

Result<int> SSHClient::OpenChannel(const Context& ctx, const std::string& host, int port, bool stream) {
  BRUME_CHECK(ctx.Err());
  auto pending = std::make_shared<Pending>();
  pending->host = host;
  pending->port = port;
  pending->stream = stream;
  BRUME_CHECK(Post([this, pending] { StartOpen(pending); }));
  // The hook takes the mutex so that the notification cannot fall between the waiter's check of
  // ctx and its going to sleep, where it would be lost.
  CancelHook hook = ctx.OnCancel([pending] {
    std::lock_guard lock(pending->mu);
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->mu);
  pending->cv.wait(lock, [&] { return pending->done || ctx.Done(); });
  if (!pending->done) {
    // Set under the same mutex that Complete takes, so one side wins: either the caller gets the
    // result, or Complete returns false.
    pending->abandoned = true;
    return Fail(ctx.Err().error());
  }
  return pending->result;
}

Result<DialEndpoint> SSHClient::Forward(const Context& ctx, const std::string& host, int port) {
  int local_port = BRUME_TRY(OpenChannel(ctx, host, port, false));
  return DialEndpoint{"127.0.0.1", local_port};
}

Result<int> SSHClient::OpenStream(const Context& ctx, const std::string& host, int port) {
  return OpenChannel(ctx, host, port, true);
}

// ---------------------------------------------------------------------------------------
// The I/O thread

void SSHClient::StartOpen(const std::shared_ptr<Pending>& pending) {
  auto link = std::make_unique<Link>();
  link->ch = ssh_channel_new(session_);
  // Only the link gets the numeric address. The request keeps the name the caller asked for, and
  // the listener is later stored under that name.
  link->host = pending->retried ? "127.0.0.1" : pending->host;
  link->port = pending->port;
  link->pending = pending;
  if (link->ch == nullptr) {
    pending->Complete(Failf("SSH connect: {}", ssh_get_error(session_)));
    return;
  }
  // Nothing has been sent yet; Pump opens the channel, over several rounds if needed.
  links_.push_back(std::move(link));
}

void SSHClient::CloseLink(Link& link) {
  // Makes a second call harmless to the channel and descriptor already given back.
  if (link.closed) return;
  link.closed = true;
  if (link.ch != nullptr) {
    // On a dead session the channel is only freed, with no close message to the server.
    if (!dead_) ssh_channel_close(link.ch);
    ssh_channel_free(link.ch);
    link.ch = nullptr;
  }
  if (link.fd >= 0) close(link.fd);
  link.fd = -1;
  // A caller still waiting for this channel is answered here, otherwise it would wait until its
  // context ends. The reason is copied first, so mu_ is not held while Complete takes the
  // request's own mutex.
  if (link.pending) {
    std::string reason;
    {
      std::lock_guard lock(mu_);
      reason = death_;
    }
    link.pending->Complete(
        Failf("SSH connect: the tunnel to {} closed{}{}", address_, reason.empty() ? "" : ": ", reason));
    link.pending.reset();
  }
}

void SSHClient::Die(std::string reason) {
  // The first reason stays; later failures are usually consequences of it.
  if (dead_) return;
  {
    std::lock_guard lock(mu_);
    death_ = std::move(reason);
    dead_ = true;
  }
  // Comes after dead_ and death_ are set, since CloseLink reads both. The links stay in the
  // vector, closed, until Run ends.
  for (auto& link : links_) CloseLink(*link);
  for (auto& l : listeners_) close(l->fd);
  listeners_.clear();
}

namespace {

Result<int> NewListener(int& local_port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(ErrnoError("socket", "", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port was left 0, so the kernel picks a free one, and getsockname writes it back into addr
  // for the caller.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    close(fd);
    return Fail(ErrnoError("listen", "127.0.0.1", err));
  }
  local_port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

void SSHClient::Accept(Listener& listener) {
  // Takes all waiting connections; the listener is non-blocking, so accept4 fails once the queue
  // is empty.
  while (true) {
    int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Any local user can connect to a loopback port, so connections from other processes are
    // dropped before they get a channel.
    if (!PeerIsThisProcess(fd)) {
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Link* parked = nullptr;
    for (auto& link : links_) {
      if (!link->closed && link->parked_on == &listener) {
        parked = link.get();
        break;
      }
    }
    // The parked channel is already open, and what the server sent meanwhile waits in to_local.
    // Further connections to the same port find no parked channel and get a new link below.
    if (parked != nullptr) {
      parked->parked_on = nullptr;
      parked->fd = fd;
      continue;
    }
    auto link = std::make_unique<Link>();
    link->ch = ssh_channel_new(session_);
    link->host = listener.host;
    link->port = listener.port;
    link->fd = fd;
    if (link->ch == nullptr) {
      close(fd);
      continue;
    }
    // This link has no Pending: if its channel cannot be opened, the local connection is simply
    // closed.
    links_.push_back(std::move(link));
  }
}

void SSHClient::Pump(Link& link, short revents) {
  char buf[kChunk];
  if (link.opening) {
    int rc = ssh_channel_open_forward(link.ch, link.host.c_str(), link.port, "127.0.0.1", 0);
    // Not finished yet: the next round repeats the call with the same arguments, as libssh expects
    // of a non-blocking open.
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) {
      std::string error = ssh_get_error(session_);
      // Freed and cleared here, so that CloseLink does not send a close for a channel that never
      // opened.
      ssh_channel_free(link.ch);
      link.ch = nullptr;
      // Taken out before CloseLink, which would otherwise answer the caller with its general text
      // and leave nothing to retry with.
      auto pending = std::move(link.pending);
      CloseLink(link);
      if (!pending) return;
      // A server that resolves "localhost" to an address nothing listens on still
      // reaches the service at 127.0.0.1.
      if (!pending->retried && SshLower(pending->host) == "localhost") {
        pending->retried = true;
        pending->first_error = error;
        StartOpen(pending);
        return;
      }
      // After a failed retry the first error is reported, since it concerns the name the caller
      // asked for.
      pending->Complete(Failf("SSH connect: {}", pending->retried ? pending->first_error : error));
      return;
    }
    link.opening = false;
    if (auto pending = std::move(link.pending)) {
      if (pending->stream) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
          pending->Complete(Fail(ErrnoError("socketpair", "", errno)));
          CloseLink(link);
          return;
        }
        // Only this end is made non-blocking, for the poll loop; the caller's end stays blocking.
        SetNonBlocking(pair[0]);
        link.fd = pair[0];
        // The caller gave up, so nobody will take the other end and both are closed here.
        if (!pending->Complete(pair[1])) {
          close(pair[1]);
          CloseLink(link);
        }
        return;
      }
      Listener* listener = nullptr;
      for (auto& l : listeners_) {
        if (l->host == pending->host && l->port == pending->port) listener = l.get();
      }
      if (listener == nullptr) {
        auto l = std::make_unique<Listener>();
        auto fd = NewListener(l->local_port);
        if (!fd) {
          pending->Complete(Fail(fd.error()));
          CloseLink(link);
          return;
        }
        l->fd = *fd;
        l->host = pending->host;
        l->port = pending->port;
        listener = l.get();
        listeners_.push_back(std::move(l));
      }
      // Parked for the connection the caller makes next (or the next one of anybody's).
      link.parked_on = listener;
      link.parked_at = Clock::now();
      // If the caller has given up, the channel stays parked until another connection takes it or
      // kParkedLimit passes.
      pending->Complete(listener->local_port);
    }
    return;
  }

  // Server to local socket (held while the local side is not there yet or slow).
  while (!link.remote_eof && link.to_local.size() < kMaxBuffered) {
    // The limit is checked before each read, so the buffer can overshoot by one chunk: with
    // 1048575 bytes waiting, a full read of 65536 makes 1114111.
    int n = ssh_channel_read_nonblocking(link.ch, buf, sizeof buf, 0);
    if (n > 0) {
      link.to_local.append(buf, static_cast<size_t>(n));
    } else if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(link.ch))) {
      link.remote_eof = true;
    } else if (n < 0) {
      CloseLink(link);
      return;
    } else {
      break;
    }
  }
  // Still parked, with the server's bytes kept for the connection to come; if the server has
  // closed the channel, the link is given up.
  if (link.fd < 0) {
    if (ssh_channel_is_closed(link.ch)) CloseLink(link);
    return;
  }
  if (!link.to_local.empty()) {
    ssize_t n = send(link.fd, link.to_local.data(), link.to_local.size(), MSG_NOSIGNAL);
    if (n > 0) {
      link.to_local.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      CloseLink(link);
      return;
    }
  }
  // Closes only the sending direction, after the last byte, so the local program sees the end of
  // data and can still send.
  if (link.remote_eof && link.to_local.empty() && !link.shut_local) {
    shutdown(link.fd, SHUT_WR);
    link.shut_local = true;
  }

  // Local socket to server, as far as the channel's window allows.
  if (!link.to_remote.empty()) {
    uint32_t window = ssh_channel_window_size(link.ch);
    if (window > 0) {
      int n = ssh_channel_write(link.ch, link.to_remote.data(),
                                static_cast<uint32_t>(std::min<size_t>(window, link.to_remote.size())));
      if (n < 0) {
        CloseLink(link);
        return;
      }
      link.to_remote.erase(0, static_cast<size_t>(n));
    }
  }
  // New bytes are read only when the earlier rest is gone, which keeps them in order and the
  // buffer within one chunk. POLLHUP counts too, because the end of data has to be read.
  if (link.to_remote.empty() && !link.local_eof && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    uint32_t window = ssh_channel_window_size(link.ch);
    if (window > 0) {
      ssize_t n = recv(link.fd, buf, std::min<size_t>(window, sizeof buf), 0);
      if (n > 0) {
        int w = ssh_channel_write(link.ch, buf, static_cast<uint32_t>(n));
        if (w < 0) {
          CloseLink(link);
          return;
        }
        // A short write leaves a rest: of 1000 bytes read with 600 accepted, the last 400 wait for
        // the next round.
        if (w < n) link.to_remote.append(buf + w, static_cast<size_t>(n - w));
      } else if (n == 0) {
        link.local_eof = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        CloseLink(link);
        return;
      }
    }
  }
  if (link.local_eof && link.to_remote.empty() && !link.sent_eof) {
    ssh_channel_send_eof(link.ch);
    link.sent_eof = true;
  }
  bool drained = link.to_local.empty() && link.to_remote.empty();
  // The link ends when both sides are finished and nothing is buffered, or when the channel is
  // closed and the local side has received everything.
  if ((link.remote_eof && link.local_eof && drained) || (ssh_channel_is_closed(link.ch) && link.to_local.empty())) {
    CloseLink(link);
  }
}

void SSHClient::Run() {
  // One thread serves all channels, so no libssh call may wait for the server.
  ssh_set_blocking(session_, 0);
  int ssh_fd = ssh_get_fd(session_);
  // Reads what arrives for no channel being read: keepalive replies, a channel's close after
  // its end of data, the server's end of the connection. Without it such bytes stay in the
  // socket, which then reads as ready on every round.
  event_ = ssh_event_new();
  if (event_ != nullptr && ssh_event_add_session(event_, session_) != SSH_OK) {
    ssh_event_free(event_);
    event_ = nullptr;
  }
  auto next_keepalive = Clock::now() + kKeepAlive;
  std::vector<pollfd> fds;
  while (true) {
    std::deque<std::function<void()>> requests;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      // Swapped out so that the requests run without mu_ held and callers can go on posting.
      requests.swap(requests_);
    }
    for (auto& fn : requests) {
      if (!dead_) fn();
    }

    // The order is fixed: the wake descriptor, the SSH socket, the listeners, the links. With 2
    // listeners and 3 links, first_listener is 2 and first_link is 4, and the list has 7 entries.
    fds.clear();
    fds.push_back({.fd = wake_, .events = POLLIN, .revents = 0});
    // Held back only while every link waits for its local reader: then the server waits too.
    bool reading = links_.empty();
    size_t first_listener = 0, first_link = 0;
    if (!dead_) {
      for (auto& link : links_) {
        if (link->opening || link->remote_eof || link->to_local.size() < kMaxBuffered) reading = true;
      }
      fds.push_back({.fd = ssh_fd, .events = static_cast<short>(POLLRDHUP | (reading ? POLLIN : 0)), .revents = 0});
      // Asked for only while libssh has output waiting; a writable socket would otherwise make
      // poll return at once every round.
      if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) fds.back().events |= POLLOUT;
      first_listener = fds.size();
      for (auto& l : listeners_) fds.push_back({.fd = l->fd, .events = POLLIN, .revents = 0});
      first_link = fds.size();
      for (auto& link : links_) {
        short events = 0;
        if (link->fd >= 0 && !link->opening) {
          // Local data is asked for only when it could be sent on. With a full window or an unsent
          // rest, the socket would stay ready and the loop would spin.
          if (!link->local_eof && link->to_remote.empty() && ssh_channel_window_size(link->ch) > 0) events |= POLLIN;
          if (!link->to_local.empty()) events |= POLLOUT;
        }
        // A link without a socket still gets an entry, which poll ignores for its negative
        // descriptor, so the positions stay in step.
        fds.push_back({.fd = link->fd >= 0 ? link->fd : -1, .events = events, .revents = 0});
      }
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_keepalive - Clock::now()).count();
    // Waits until the next keepalive but at most a second: with 25 seconds left the timeout is
    // 1000 ms. The cap also lets expired parked channels be noticed.
    int rc = poll(fds.data(), fds.size(), static_cast<int>(std::clamp<int64_t>(wait, 0, 1000)));
    if (rc < 0 && errno != EINTR) break;
    // One read resets the counter to zero, however many posts were added to it.
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      ssize_t ignored = read(wake_, &count, sizeof count);
      (void)ignored;
    }
    if (dead_) continue;

    short ssh_revents = fds[1].revents;
    for (size_t i = 0; i < links_.size(); i++) links_[i]->revents = fds[first_link + i].revents;
    size_t count = links_.size();  // links added while pumping wait for the next round
    for (size_t i = 0; i < count && !dead_; i++) {
      // Pump can append to links_ through StartOpen. The vector holds pointers, so the reference
      // stays valid when it grows.
      if (!links_[i]->closed) Pump(*links_[i], links_[i]->revents);
    }
    if (dead_) continue;
    if (event_ != nullptr && reading && (ssh_revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      ssh_event_dopoll(event_, 0);
    }
    for (size_t i = 0; i < listeners_.size(); i++) {
      if (fds[first_listener + i].revents & POLLIN) Accept(*listeners_[i]);
    }
    // A half-closed connection is lost at once only while reading is held back. Otherwise the
    // remaining data is still read, and the status check below finds the end.
    if ((ssh_revents & (POLLHUP | POLLERR)) != 0 || ((ssh_revents & POLLRDHUP) != 0 && !reading)) {
      Die("the SSH server closed the connection");
      continue;
    }
    if (ssh_is_connected(session_) == 0 || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
      std::string error = ssh_get_error(session_);
      Die(error.empty() ? "the SSH server closed the connection" : error);
      continue;
    }
    auto now = Clock::now();
    if (now >= next_keepalive) {
      next_keepalive = now + kKeepAlive;
      if (ssh_send_keepalive(session_) == SSH_ERROR) {
        Die(fmt::format("keepalive failed: {}", ssh_get_error(session_)));
        continue;
      }
    }
    for (auto& link : links_) {
      if (link->parked_on != nullptr && !link->closed && now - link->parked_at > kParkedLimit) CloseLink(*link);
    }
    // Erased only here, after the last use of the positions taken for poll.
    std::erase_if(links_, [](const std::unique_ptr<Link>& l) { return l->closed; });
  }
  // Also answers callers whose channels were still being opened when the stop came.
  for (auto& link : links_) CloseLink(*link);
  links_.clear();
  for (auto& l : listeners_) close(l->fd);
  listeners_.clear();
  if (event_ != nullptr) {
    // Detached here, while the session still exists; Close frees it after this thread has ended.
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// The peer check: /proc/net/tcp names the socket at the other end of an accepted loopback
// connection by its inode; the connection is ours when one of our descriptors is that
// socket.

namespace {

// Reads the kernel's form of eight hex digits, a colon and four more: "0100007F:1F90" has 13
// characters and gives port 8080. The address digits print the raw 32-bit value in network order,
// so it compares directly with s_addr, while the port is already in host order.
bool ParseProcAddress(std::string_view text, uint32_t& addr, uint16_t& port) {
  size_t colon = text.find(':');
  if (colon != 8 || text.size() != 13) return false;
  addr = static_cast<uint32_t>(std::stoul(std::string(text.substr(0, 8)), nullptr, 16));
  port = static_cast<uint16_t>(std::stoul(std::string(text.substr(9)), nullptr, 16));
  return true;
}

}  // namespace

// Each failure on the way returns false, so a connection that cannot be identified is treated as
// foreign.
bool PeerIsThisProcess(int fd) {
  sockaddr_in peer{}, local{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return false;
  len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // header
  std::string inode;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local_text, remote_text, state, queues, timer, retr, uid, timeout, node;
    in >> slot >> local_text >> remote_text >> state >> queues >> timer >> retr >> uid >> timeout >> node;
    uint32_t la = 0, ra = 0;
    uint16_t lp = 0, rp = 0;
    if (!ParseProcAddress(local_text, la, lp) || !ParseProcAddress(remote_text, ra, rp)) continue;
    // The connecting socket: its local end is our peer, its remote end our listener.
    if (la == peer.sin_addr.s_addr && lp == ntohs(peer.sin_port) && ra == local.sin_addr.s_addr &&
        rp == ntohs(local.sin_port)) {
      inode = node;
      break;
    }
  }
  // Inode 0 belongs to a socket that no process holds any more.
  if (inode.empty() || inode == "0") return false;
  std::string want = "socket:[" + inode + "]";
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminator, so the length is used. A target longer than the buffer is cut
    // off and cannot equal the short text wanted.
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == want) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace brume::db
