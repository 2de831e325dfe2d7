// Temporary folders, free ports, child processes run as the server user, and the watchdog
// that kills server process groups when the test program dies.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/internal.h"
#include "support/servers.h"

namespace brume::testing {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// The server user

Result<ServerIdentity> ServerUserIdentity() {
  // Looked up once per process, and a failure is kept too: a user created while the tests run is
  // not noticed until the next run.
  static const Result<ServerIdentity> identity = []() -> Result<ServerIdentity> {
    if (geteuid() != 0) return ServerIdentity{};
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    // An unknown user is not an error for getpwnam_r: it returns 0 and leaves found null, so both
    // must be tested.
    if (getpwnam_r(kServerUser, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) {
      return Failf(
          "the tests run as root, so server programs must run as the user \"{}\", which does not "
          "exist: run scripts/setup, or create it with: useradd --system --no-create-home "
          "--shell /usr/sbin/nologin {}",
          kServerUser, kServerUser);
    }
    return ServerIdentity{.drop = true, .uid = pw.pw_uid, .gid = pw.pw_gid};
  }();
  return identity;
}

// ---------------------------------------------------------------------------------------
// TempDir

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards, and
  // creates the folder with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const { return (path_ / name).string(); }

std::string TempDir::NewFile(std::string_view name) const {
  std::string path = File(name);
  // An existing file keeps its content; append mode would not truncate it even if it appeared
  // between the check and the open.
  if (!fs::exists(path)) std::ofstream(path, std::ios::app).close();
  return path;
}

Result<void> TempDir::GiveToServerUser() const { return testing::GiveToServerUser(path_); }

Result<void> GiveToServerUser(const fs::path& path) {
  ServerIdentity id = BRUME_TRY(ServerUserIdentity());
  if (!id.drop) return {};
  auto chown_one = [&](const fs::path& p) -> Result<void> {
    // lchown changes a symbolic link itself and not the file it points to.
    if (lchown(p.c_str(), id.uid, id.gid) != 0) return Failf("chown {}: {}", p.string(), std::strerror(errno));
    return {};
  };
  BRUME_CHECK(chown_one(path));
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) BRUME_CHECK(chown_one(entry.path()));
  }
  return {};
}

Result<void> CopyForServer(const fs::path& from, const fs::path& to, fs::perms mode) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return Failf("copy {} to {}: {}", from.string(), to.string(), ec.message());
  fs::permissions(to, mode, ec);
  if (ec) return Failf("chmod {}: {}", to.string(), ec.message());
  return GiveToServerUser(to);
}

Result<void> WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the check so that an error while flushing the last buffered bytes is seen too.
  out.close();
  if (!out) return Failf("write {}", path.string());
  return {};
}

// A file that cannot be opened gives an empty string. Longer text keeps its end, where the latest
// messages are: with max_bytes 4, "abcdefgh" becomes "...efgh", so the result can be three
// characters over the limit.
std::string ReadTail(const fs::path& path, size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > max_bytes) text = "..." + text.substr(text.size() - max_bytes);
  return text;
}

std::string RandomPassword() {
  auto bytes = RandomBytes(12);
  static const char* digits = "0123456789abcdef";
  std::string out = "pw-";
  // The unsigned type keeps both indexes within 0 to 15. Byte 0xa7 becomes "a7", and 12 bytes give
  // 24 digits after "pw-".
  for (unsigned char c : bytes.value_or(std::string(12, 'x'))) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Quotes a value for a libpq connection string, where a backslash escapes a quote or another
// backslash: it's becomes 'it\'s', and an empty value becomes ''.
std::string SingleQuoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

Result<void> RequireProgram(const fs::path& program, std::string_view what) {
  if (access(program.c_str(), X_OK) != 0) {
    return Failf(
        "{} is not installed: {} is missing (scripts/setup installs the Debian packages "
        "listed in scripts/packages.apt)",
        what, program.string());
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Free ports

Result<int> FreePort() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. The port is
  // not reserved once the socket closes, so another process can take it first; the Launch methods
  // retry for that reason.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failf("socket: {}", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    close(fd);
    return Failf("bind a loopback port: {}", std::strerror(err));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

bool PortAcceptsConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The kernel completes a connection as soon as the port listens, so success does not show that
  // the server has begun to answer requests.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// ---------------------------------------------------------------------------------------
// The watchdog: a child process that holds the read end of a pipe whose write end only
// this process has. Each server's process group is announced on the pipe (+pgid) and
// withdrawn when stopped (-pgid); at end of file (this process is gone, however it ended)
// the watchdog kills every group still announced.

namespace {

std::mutex watchdog_mu;
// Guarded by watchdog_mu:
int watchdog_fd = -1;
// A forked copy of the test program inherits watchdog_fd but has another pid; comparing the two
// makes Announce start a separate watchdog for it.
pid_t watchdog_owner = -1;

[[noreturn]] void WatchdogMain(int read_fd) {
  // Own session: a terminal's Ctrl-C must not reach it before it has cleaned up.
  setsid();
  // These signals would end the watchdog before it has killed the announced groups; the end of the
  // pipe is what should end it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
  dup2(read_fd, 0);
  // This also closes the inherited write end of the pipe. If the watchdog kept it, read would
  // never reach end of file.
  close_range(1, ~0U, 0);  // hold no copy of the test program's sockets or files
  constexpr int kMax = 4096;
  // A fixed array on the stack, because the fork may have happened while another thread held the
  // allocator's lock. Announcements beyond kMax are ignored.
  pid_t groups[kMax];
  int count = 0;
  int32_t message;
  for (;;) {
    ssize_t n = read(0, &message, sizeof message);
    if (n == sizeof message) {
      if (message > 0 && count < kMax) {
        groups[count++] = message;
      } else if (message < 0) {
        for (int i = 0; i < count; i++) {
          if (groups[i] == -message) {
            // Order does not matter, so the last entry fills the gap: withdrawing 10 from {10, 20,
            // 30} leaves {30, 20}.
            groups[i] = groups[--count];
            break;
          }
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  for (int i = 0; i < count; i++) kill(-groups[i], SIGKILL);
  _exit(0);
}

// Starts the watchdog on first use in this process, then sends the message. If the pipe or fork
// fails it returns quietly: servers still run and stop normally, but nothing cleans up after a
// crash.
void Announce(int32_t message) {
  std::lock_guard lock(watchdog_mu);
  if (watchdog_fd < 0 || watchdog_owner != getpid()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t pid = fork();
    if (pid == 0) WatchdogMain(fds[0]);
    close(fds[0]);
    if (pid < 0) {
      close(fds[1]);
      return;
    }
    watchdog_fd = fds[1];
    watchdog_owner = getpid();
  }
  // A write this small to a pipe is atomic, so the watchdog reads whole messages even though
  // several processes may hold the write end.
  ssize_t ignored = write(watchdog_fd, &message, sizeof message);
  (void)ignored;
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe
// calls are allowed, since other threads may hold locks.
struct ChildPlan {
  // argv and envp point into these strings. Moving a plan keeps the pointers valid because the
  // vectors hand over their buffers; a copy would still point into the original.
  std::vector<std::string> argv_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  ServerIdentity id;
  std::string cwd;
};

Result<ChildPlan> Plan(const std::vector<std::string>& argv, bool as_server_user, const std::string& cwd) {
  if (argv.empty()) return Fail("no program to run");
  ChildPlan plan;
  if (as_server_user) plan.id = BRUME_TRY(ServerUserIdentity());
  plan.argv_storage = argv;
  // Pointers are taken only after the storage is complete, since growing it afterwards would move
  // the strings. execve needs the null pointer at the end.
  for (auto& a : plan.argv_storage) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  // The environment is built from scratch, so the developer's own settings, such as PG variables
  // or locale, do not reach the servers. LC_ALL=C also keeps messages in English, and the Launch
  // methods search the logs for English text.
  plan.env_storage = {
      "PATH=/usr/lib/postgresql/15/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "LC_ALL=C",
      "LANG=C",
      "HOME=" + (cwd.empty() ? std::string("/") : cwd),
      "TZ=UTC",
  };
  for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.cwd = cwd.empty() ? "/" : cwd;
  return plan;
}

// Forks and execs; out_fd becomes the child's stdout and stderr. The child leads a new
// process group (and session) and is announced to the watchdog.
Result<pid_t> ForkExec(ChildPlan& plan, int out_fd) {
  pid_t pid = fork();
  if (pid < 0) return Failf("fork: {}", std::strerror(errno));
  if (pid == 0) {
    // The new session makes the child's pid its process group id as well, which is why callers can
    // kill -pid and announce pid to the watchdog.
    setsid();
    // Ignored signals and the signal mask survive exec. Without this reset, a server could inherit
    // a blocked or ignored SIGTERM and not react to Stop.
    for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    // Closes descriptors from 3 up, so the server does not hold the test program's sockets or
    // pipes open. It comes after dup2, when out_fd is no longer needed.
    close_range(3, ~0U, 0);
    if (plan.id.drop) {
      gid_t gid = plan.id.gid;
      // The order matters: after setuid the process no longer has the right to change its groups.
      // On failure it exits rather than run the program as root.
      if (setgroups(1, &gid) != 0 || setgid(plan.id.gid) != 0 || setuid(plan.id.uid) != 0) {
        const char msg[] = "support: cannot switch to the server user\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(126);
      }
    }
    // The server user may be unable to enter the folder; the program then starts in the root
    // folder instead of failing.
    if (chdir(plan.cwd.c_str()) != 0) {
      ssize_t ignored = chdir("/");
      (void)ignored;
    }
    // Returns only on failure. The message goes to the log or captured output, and the caller sees
    // exit status 127.
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    const char msg[] = "support: exec failed: ";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    ignored = write(2, plan.argv[0], strlen(plan.argv[0]));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(127);
  }
  Announce(static_cast<int32_t>(pid));
  return pid;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return "ended";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ServerProcess

ServerProcess::~ServerProcess() { Stop(SIGTERM); }

// Starts a server and returns without waiting for it. A program that cannot be executed still
// counts as spawned here: Running then turns false and the log has the reason. The log is appended
// to, so it keeps the output of earlier attempts.
Result<void> ServerProcess::Spawn(const std::vector<std::string>& argv, const fs::path& log_file, bool as_server_user) {
  if (pid_ > 0) return Fail("server process already running");
  std::string cwd = log_file.parent_path().string();
  ChildPlan plan = BRUME_TRY(Plan(argv, as_server_user, cwd));
  // Opened before the child switches user, so the server can write through the inherited
  // descriptor even if it could not open the file itself.
  int log_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) return Failf("open {}: {}", log_file.string(), std::strerror(errno));
  auto pid = ForkExec(plan, log_fd);
  close(log_fd);
  if (!pid) return Fail(pid.error());
  pid_ = *pid;
  owner_ = getpid();
  exit_status_.reset();
  return {};
}

// Also reaps the process when it has ended. waitpid delivers a status once, so the description is
// stored and later calls answer from it.
bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  if (exit_status_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_status_ = DescribeStatus(status);
    return false;
  }
  return r == 0;
}

// Reports what Running or Stop last saw, so call Running first for a current answer.
std::string ServerProcess::ExitDescription() const { return exit_status_.value_or("running"); }

// Sends stop_signal to the main process, waits up to grace, then kills the whole group. A second
// call does nothing because pid_ is reset, so an explicit Stop can be followed by the destructor.
// exit_status_ stays readable until the next Spawn.
void ServerProcess::Stop(int stop_signal, std::chrono::milliseconds grace) {
  // A forked copy of the test program holds a copy of this object; the owner check keeps it from
  // stopping its parent's server.
  if (pid_ <= 0 || owner_ != getpid()) return;
  if (Running()) {
    kill(pid_, stop_signal);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Whatever is left of the group (backends, helpers) goes too.
  kill(-pid_, SIGKILL);
  if (!exit_status_) {
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) exit_status_ = DescribeStatus(status);
  }
  // Withdrawn once the process is reaped, because the system may reuse the number and the watchdog
  // would later kill an unrelated group.
  Announce(-static_cast<int32_t>(pid_));
  pid_ = -1;
}

// ---------------------------------------------------------------------------------------
// Programs run to completion

Result<std::string> RunProgram(const std::vector<std::string>& argv, bool as_server_user,
                               std::chrono::milliseconds timeout, const std::string& cwd) {
  ChildPlan plan = BRUME_TRY(Plan(argv, as_server_user, cwd));
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Failf("pipe: {}", std::strerror(errno));
  auto pid = ForkExec(plan, fds[1]);
  // The parent must drop its write end, or read would never report end of file.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return Fail(pid.error());
  }
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // Output is drained while the program runs, since a full pipe would block it. The loop ends
    // when the last holder of the write end closes it, so a background child that keeps stdout
    // open delays the result until the timeout.
    pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Must precede waitpid, which would otherwise block on a program that is still running.
  if (timed_out) kill(-*pid, SIGKILL);
  int status = 0;
  waitpid(*pid, &status, 0);
  kill(-*pid, SIGKILL);  // stray children of the program
  Announce(-static_cast<int32_t>(*pid));
  if (timed_out) return Failf("{} did not finish within {} ms; output:\n{}", argv[0], timeout.count(), output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Failf("{} failed ({}); output:\n{}", argv[0], DescribeStatus(status), output);
  }
  return output;
}

Result<std::string> RunAsServerUser(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // The empty folder makes Plan use the root folder as both working folder and HOME.
  return RunProgram(argv, true, timeout, "");
}

}  // namespace brume::testing
