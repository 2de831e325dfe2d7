/*
 * Starts children through posix_spawn, reaps them through waitpid, and examines processes by id
 * through kill and /proc. A pid returned by Spawn belongs to the caller, and the ended child stays
 * a zombie until one of the wait functions reaps it. RunCapture goes through that whole cycle
 * itself, on success and on timeout alike. For a server known from a PID file, ReadPID gives the
 * number, PidAlive tells whether some process has it, and ProcessServes whether that process
 * belongs to the folders in question, since the system reuses ids.
 */
#include "proc/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/encoding.h"

extern char** environ;

namespace brume {

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

Result<pid_t> Spawn(const Command& command, const SpawnOptions& options) {
  // Stands in for each stream the caller left at -1. Close-on-exec applies to this descriptor, not
  // to the copies dup2 makes on 0 to 2.
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.fd < 0) return Failf("open /dev/null: {}", std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  int fds[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  for (int i = 0; i < 3; i++) {
    posix_spawn_file_actions_adddup2(&actions, fds[i] >= 0 ? fds[i] : null_fd.fd, i);
  }
  // Servers can outlive us; they must not hold our sockets or files open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // File actions run in the child in the order added and before the exec, so a relative
  // command.path is resolved against this folder.
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());

  // Blocked and ignored signals survive an exec; without both resets the child would inherit ours
  // and might not react to SIGTERM.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (options.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means the child's own pid, so the group id equals the returned pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  // The arrays only borrow the strings of command, which must stay unchanged until posix_spawn
  // returns.
  argv.push_back(const_cast<char*>(command.path.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (command.env) {
    for (const auto& e : *command.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = 0;
  // The path is used as given, without a PATH search. The error comes back as the return value,
  // not in errno.
  int rc = posix_spawn(&pid, command.path.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::string reason = std::strerror(rc);
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Failf("fork/exec {}: {}", command.path, reason);
  }
  return pid;
}

bool ExitResult::Ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string ExitResult::Text() const {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? "" : fmt::format("exit status {}", code);
  }
  if (WIFSIGNALED(status)) return "signal: " + SignalName(WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

ExitResult WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Any failure but an interruption, such as a child already reaped, ends the wait with status
    // 0, which Ok() reads as a clean exit.
    if (errno != EINTR) return ExitResult{.status = 0};
  }
  return ExitResult{.status = status};
}

std::optional<ExitResult> TryWaitChild(pid_t pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return std::nullopt;
  if (rc < 0) return ExitResult{.status = 0};  // not ours any more: nothing to wait for
  return ExitResult{.status = status};
}

std::optional<ExitResult> WaitChildContext(const Context& ctx, pid_t pid) {
  for (;;) {
    if (auto r = TryWaitChild(pid)) return r;
    if (!ctx.SleepFor(std::chrono::milliseconds(20))) {
      // The child may have ended during the last sleep. After nullopt it is still not reaped, and
      // the caller must deal with it.
      if (auto r = TryWaitChild(pid)) return r;
      return std::nullopt;
    }
  }
}

std::optional<std::string> RunCapture(const Command& command, std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end(pipe_fds[0]);
  // Our write end closes when the lambda returns; if it stayed open, the read below would never
  // see the end of the output.
  auto pid = [&] {
    Fd write_end(pipe_fds[1]);
    return Spawn(command, SpawnOptions{.stdout_fd = write_end.fd});
  }();
  if (!pid) return std::nullopt;

  std::string out;
  auto deadline = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    // Recomputed on each round, so the limit covers the whole run and not each read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{.fd = read_end.fd, .events = POLLIN};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = ::read(read_end.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Output closed: the program is ending; give it the rest of the limit to exit.
      while (Clock::now() < deadline) {
        // The exit status is dropped: output counts even when the program failed.
        if (TryWaitChild(*pid)) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::kill(*pid, SIGKILL);
  // The child has not been reaped yet, so its pid cannot have passed to another process; this wait
  // removes the zombie.
  WaitChild(*pid);
  return std::nullopt;
}

bool PidAlive(int64_t pid) {
  // For kill, 0 and negative numbers address process groups, not a single process.
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::string ProcessName(int64_t pid) {
  if (pid <= 0) return "";
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  if (!in || !std::getline(in, name)) return "";
  auto trimmed = TrimSpace(name);
  auto slash = trimmed.rfind('/');
  if (slash != std::string_view::npos) trimmed = trimmed.substr(slash + 1);
  return std::string(trimmed);
}

namespace {

// path is base or lies inside it.
bool Within(std::string_view path, std::string_view base) {
  if (base.empty() || !path.starts_with(base)) return false;
  // The character after the base must be a separator: "/a/b" lies in "/a", "/ab" does not. A base
  // ending in "/" already brings its own.
  return path.size() == base.size() || path[base.size()] == '/' || base.back() == '/';
}

}  // namespace

bool ProcessServes(int64_t pid, const std::string& folder, const std::string& data_dir) {
  if (pid <= 0) return false;
  std::error_code ec;
  auto cwd = std::filesystem::read_symlink(fmt::format("/proc/{}/cwd", pid), ec);
  // The kernel reports the working folder with links resolved, so the folder must be resolved too
  // before comparing.
  auto real_folder = std::filesystem::weakly_canonical(folder, ec);
  if (!cwd.empty() && Within(cwd.string(), real_folder.string())) return true;
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) {
    // The data folder may follow an option, as in "--dir=/x/data", hence the search inside the
    // argument. The match must end at a path boundary: "/x/data2" is not "/x/data".
    for (size_t at = arg.find(data_dir); at != std::string::npos; at = arg.find(data_dir, at + 1)) {
      size_t end = at + data_dir.size();
      if (end == arg.size() || arg[end] == '/') return true;
    }
  }
  return false;
}

int64_t ReadPID(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  auto text = TrimSpace(line);
  if (text.empty()) return 0;
  int64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the next multiplication by ten cannot overflow.
    if (value > (int64_t{1} << 40)) return 0;
  }
  return value;
}

std::string SignalName(int signal) {
  const char* name = ::strsignal(signal);
  std::string text = name ? name : fmt::format("signal {}", signal);
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace brume
