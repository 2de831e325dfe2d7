#include "shell/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace brume::shell {
namespace {

// Written by the handler: 's' for a signal, 'q' from the destructor.
std::atomic<int> g_pipe_write{-1};

void OnSignal(int) {
  int saved = errno;
  int fd = g_pipe_write.load();
  if (fd >= 0) (void)!write(fd, "s", 1);  // a full pipe already holds a wake-up
  errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void()> on_first) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  g_pipe_write = fds[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  thread_ = std::thread([read_fd = fds[0], on_first = std::move(on_first)] {
    bool fired = false;
    char c;
    for (;;) {
      ssize_t n = read(read_fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == 'q') break;
      if (!fired) {
        fired = true;
        on_first();
      }
    }
    close(read_fd);
  });
}

SignalWatcher::~SignalWatcher() {
  if (!thread_.joinable()) return;
  // The handlers stay: a signal during the rest of the way out is still swallowed.
  int fd = g_pipe_write.exchange(-1);
  (void)!write(fd, "q", 1);  // a full pipe already holds a wake-up
  thread_.join();
  // The write end stays open: a handler running right now may still be writing to it.
}

}  // namespace brume::shell
