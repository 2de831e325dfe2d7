#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

namespace brume::shell {
namespace {

constexpr char kShow[] = "show\n";
constexpr char kAck[] = "ok\n";

// A socket address for path. Paths too long for sun_path go through a descriptor of the
// folder (/proc/self/fd/N/name), which the caller closes after bind or connect.
Result<sockaddr_un> Address(const std::filesystem::path& path, int* dir_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) {
    *dir_fd = open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dir_fd < 0) return Failf("open {}: {}", path.parent_path().string(), std::strerror(errno));
    text = fmt::format("/proc/self/fd/{}/{}", *dir_fd, path.filename().string());
    if (text.size() >= sizeof(addr.sun_path)) return Failf("socket path too long: {}", path.string());
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Sends the show request; true when the other instance acknowledged it.
bool SendShow(const std::filesystem::path& path) {
  int dir_fd = -1;
  auto addr = Address(path, &dir_fd);
  if (!addr) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = false;
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
    if (send(fd, kShow, sizeof(kShow) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kShow) - 1)) {
      pollfd p{fd, POLLIN, 0};
      char buf[8];
      ok = poll(&p, 1, 5000) == 1 && read(fd, buf, sizeof(buf)) > 0;
    }
  }
  if (fd >= 0) close(fd);
  if (dir_fd >= 0) close(dir_fd);
  return ok;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::Acquire(const std::filesystem::path& root,
                                                                const std::string& id, std::function<void()> on_show) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  auto lock_path = root / (id + ".lock");
  auto socket_path = root / (id + ".sock");

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Failf("single instance: open {}: {}", lock_path.string(), std::strerror(errno));
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(lock_fd);
    errno = err;
    if (err != EWOULDBLOCK) return Failf("single instance: lock {}: {}", lock_path.string(), std::strerror(errno));
    // The first instance may still be starting: give it a moment to listen.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!SendShow(socket_path) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unique_ptr<SingleInstance>();
  }

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_fd_ = lock_fd;
  self->socket_path_ = socket_path;
  self->on_show_ = std::move(on_show);

  // We hold the lock, so a socket left here belongs to an instance that has ended.
  unlink(socket_path.c_str());
  int dir_fd = -1;
  auto addr = Address(socket_path, &dir_fd);
  if (!addr) return Fail(addr.error().Wrap("single instance"));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failf("single instance: socket: {}", std::strerror(errno));
  self->listen_fd_ = fd;
  int rc = bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  if (dir_fd >= 0) close(dir_fd);
  if (rc != 0) return Failf("single instance: bind {}: {}", socket_path.string(), std::strerror(errno));
  chmod(socket_path.c_str(), 0600);
  if (listen(fd, 8) != 0) return Failf("single instance: listen: {}", std::strerror(errno));
  if (pipe2(self->stop_pipe_, O_CLOEXEC) != 0) return Failf("single instance: pipe: {}", std::strerror(errno));
  self->listener_ = std::thread([s = self.get()] { s->Listen(); });
  return self;
}

void SingleInstance::Listen() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // Only our own user may ask: the socket is private, and the peer must match.
    ucred cred{};
    socklen_t len = sizeof(cred);
    bool same_user = getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
    pollfd p{conn, POLLIN, 0};
    char buf[64];
    ssize_t n = (same_user && poll(&p, 1, 2000) == 1) ? read(conn, buf, sizeof(buf)) : 0;
    if (n > 0 && std::string_view(buf, static_cast<size_t>(n)).starts_with("show")) {
      if (on_show_) on_show_();
      (void)!send(conn, kAck, sizeof(kAck) - 1, MSG_NOSIGNAL);  // the asker may have given up
    }
    close(conn);
  }
}

SingleInstance::~SingleInstance() {
  if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "x", 1);  // a full pipe already holds a wake-up
  if (listener_.joinable()) listener_.join();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
  if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock last
}

}  // namespace brume::shell
