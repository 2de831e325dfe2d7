// A throwaway OpenSSH server and ssh-agent for the tunnel tests.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/internal.h"
#include "support/servers.h"

namespace brume::testing {

namespace fs = std::filesystem;

namespace {

const fs::path kSSHD = "/usr/sbin/sshd";
const fs::path kKeygen = "/usr/bin/ssh-keygen";
const fs::path kAgent = "/usr/bin/ssh-agent";
const fs::path kPamWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
const fs::path kPamMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

// Run as root, the tests log in as kServerUser; otherwise as the current account, since an
// unprivileged sshd cannot switch to another user. An account without a passwd entry gives an
// empty name.
std::string LoginUser() {
  if (geteuid() == 0) return kServerUser;
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

// The processes whose parent is pid: sshd serves each connection in processes of their own
// session, which a stop of the server's process group does not reach.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return children;
  while (dirent* e = readdir(dir)) {
    // atoi turns names such as "self" into 0, so only the numeric process folders are read.
    pid_t child = static_cast<pid_t>(std::atoi(e->d_name));
    if (child <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may hold spaces or a ')' itself, so the fields are
    // counted from the last one: "42 (a) b) S 7 ..." leaves "S 7 ...", giving state S and parent
    // 7. A process that ended since the folder was listed gives an empty line and is skipped.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(child);
  }
  closedir(dir);
  return children;
}

}  // namespace

Result<SSHKeyPair> MakeSSHKey(const fs::path& dir, std::string_view name, std::string_view passphrase,
                              std::string_view type) {
  BRUME_CHECK(RequireProgram(kKeygen, "ssh-keygen (Debian package openssh-client)"));
  fs::path key = dir / std::string(name);
  std::error_code ec;
  // ssh-keygen asks before it overwrites a key, and NewHostKey makes its key under the same name
  // again. A file that is not there is no error here.
  fs::remove(key, ec);
  fs::remove(key.string() + ".pub", ec);
  BRUME_TRY(RunProgram({kKeygen.string(), "-q", "-t", std::string(type), "-N", std::string(passphrase), "-C",
                        "brume-test", "-f", key.string()},
                       false, std::chrono::seconds(30), dir.string()));
  std::ifstream in(key.string() + ".pub");
  std::string line;
  std::getline(in, line);
  return SSHKeyPair{key, key.string() + ".pub", line};
}

Result<std::unique_ptr<SSHServer>> SSHServer::Start(SSHServerOptions options) {
  BRUME_CHECK(RequireProgram(kSSHD, "OpenSSH server (Debian package openssh-server)"));
  if (!fs::exists(kPamWrapper) || !fs::exists(kPamMatrix)) {
    return Failf(
        "pam_wrapper (Debian package libpam-wrapper) is not installed: {} is missing (scripts/setup "
        "installs the Debian packages listed in scripts/packages.apt)",
        kPamWrapper.string());
  }
  std::unique_ptr<SSHServer> server(new SSHServer());
  server->options_ = std::move(options);
  // An empty password in the options means a random one; Launch writes it to passdb, so it has to
  // be set before then.
  if (server->options_.password.empty()) server->options_.password = RandomPassword();
  server->user_ = LoginUser();
  server->dir_ = std::make_unique<TempDir>("brume-sshd");
  // sshd insists on its privilege-separation folder even when it runs unprivileged.
  if (!fs::exists("/run/sshd")) {
    std::error_code ec;
    fs::create_directories("/run/sshd", ec);
    if (ec)
      return Failf("start sshd: /run/sshd is missing and cannot be made ({}): run the tests as root once",
                   ec.message());
    // The mode is set explicitly because the umask applies to the folder just made, and sshd
    // refuses one that group or others can write to.
    chmod("/run/sshd", 0755);
  }
  BRUME_CHECK_CTX(server->WriteHostKey(), "start sshd");
  BRUME_CHECK_CTX(server->Launch(false), "start sshd");
  return server;
}

Result<void> SSHServer::WriteHostKey() {
  auto key = BRUME_TRY(MakeSSHKey(dir_->Path(), "host_ed25519"));
  // Cuts the trailing comment, so "type key brume-test" becomes "type key".
  host_key_line_ = key.public_line.substr(0, key.public_line.rfind(' '));
  return {};
}

Result<void> SSHServer::Launch(bool same_port) {
  const fs::path& d = dir_->Path();
  std::string keys;
  for (const auto& line : options_.authorized_keys) keys += line + "\n";
  BRUME_CHECK(WriteFile(d / "authorized_keys", keys));
  // pam_matrix reads one user:password:service line; the service has to match the file name
  // pam.d/sshd written below.
  BRUME_CHECK(WriteFile(d / "passdb", fmt::format("{}:{}:sshd\n", user_, options_.password)));
  fs::create_directories(d / "pam.d");
  std::string module = fmt::format("{} passdb={}", kPamMatrix.string(), (d / "passdb").string());
  BRUME_CHECK(WriteFile(d / "pam.d" / "sshd", fmt::format("auth required {0}\naccount required {0}\n"
                                                          "password required {0}\nsession required {0}\n",
                                                          module)));
  fs::path log = d / "sshd.log";
  std::string last_error;
  for (int attempt = 0; attempt < kLaunchAttempts; attempt++) {
    // FreePort can only name a port that is free at that moment, and another process may take it
    // before sshd binds, hence the attempts. With same_port the earlier port is kept, so clients
    // find the restarted server at the same address.
    if (!same_port || port_ == 0) port_ = BRUME_TRY(FreePort());
    BRUME_CHECK(WriteFile(
        d / "sshd_config",
        fmt::format("ListenAddress 127.0.0.1\nPort {}\nHostKey {}\nPidFile {}\n"
                    "AuthorizedKeysFile {}\nStrictModes no\nUsePAM yes\n"
                    "PasswordAuthentication {}\nKbdInteractiveAuthentication {}\n"
                    "PubkeyAuthentication yes\nAllowTcpForwarding yes\nPermitTTY no\n"
                    "X11Forwarding no\nLogLevel VERBOSE\n",
                    port_, (d / "host_ed25519").string(), (d / "sshd.pid").string(), (d / "authorized_keys").string(),
                    options_.password_auth ? "yes" : "no", options_.kbdint_auth ? "yes" : "no")));
    BRUME_CHECK(dir_->GiveToServerUser());
    // sshd ignores a private host key that others can read.
    chmod((d / "host_ed25519").c_str(), 0600);
    process_ = std::make_unique<ServerProcess>();
    // env sets the preload for sshd alone, not for the test process. It then replaces itself with
    // sshd, and -D keeps that in the foreground, so the spawned process is the server itself.
    BRUME_CHECK(process_->Spawn({"/usr/bin/env", "LD_PRELOAD=" + kPamWrapper.string(), "PAM_WRAPPER=1",
                                 "PAM_WRAPPER_SERVICE_DIR=" + (d / "pam.d").string(), kSSHD.string(), "-D", "-e", "-f",
                                 (d / "sshd_config").string()},
                                log));
    auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (process_->Running() && std::chrono::steady_clock::now() < deadline) {
      if (PortAcceptsConnections(port_)) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read before Stop, whose SIGKILL would make a timeout look like a server that ended by
    // itself.
    bool ended = !process_->Running();
    std::string how = process_->ExitDescription();
    process_->Stop(SIGKILL, std::chrono::milliseconds(0));
    last_error = ended ? "sshd ended (" + how + ")" : "sshd did not listen in time";
    // Only a port clash is worth another attempt; other failures would just repeat.
    if (ReadTail(log).find("Address already in use") == std::string::npos) break;
  }
  return Failf("{}; log {}:\n{}", last_error, log.string(), ReadTail(log));
}

// sshd loads its host key at startup, so it is stopped first and launched again afterwards. If the
// key cannot be made, the server stays stopped.
Result<void> SSHServer::NewHostKey() {
  Stop();
  BRUME_CHECK(WriteHostKey());
  return Launch(true);
}

void SSHServer::Stop() {
  if (!process_) return;
  if (process_->Running()) {
    // Each connection is a monitor and, after login, the user's own child: all of them.
    std::vector<pid_t> all = Children(process_->Pid());
    // The list grows while it is walked, so it is indexed rather than iterated. The whole tree is
    // gathered before the first kill, because children of a dead process get a new parent and
    // could no longer be found.
    for (size_t i = 0; i < all.size(); i++) {
      for (pid_t grandchild : Children(all[i])) all.push_back(grandchild);
    }
    for (pid_t pid : all) kill(pid, SIGKILL);
  }
  process_->Stop(SIGTERM);
}

Result<void> SSHServer::Restart() {
  Stop();
  return Launch(true);
}

// The body runs before the members are destroyed, so the server is stopped while its folder still
// exists.
SSHServer::~SSHServer() { Stop(); }

std::string SSHServer::Log() const { return ReadTail(dir_->Path() / "sshd.log", 1 << 20); }

Result<std::unique_ptr<SSHAgentProcess>> SSHAgentProcess::Start() {
  BRUME_CHECK(RequireProgram(kAgent, "ssh-agent (Debian package openssh-client)"));
  std::unique_ptr<SSHAgentProcess> agent(new SSHAgentProcess());
  agent->dir_ = std::make_unique<TempDir>("brume-agent");
  agent->socket_ = (agent->dir_->Path() / "agent.sock").string();
  pid_t pid = fork();
  if (pid < 0) return Fail("fork ssh-agent");
  if (pid == 0) {
    setsid();
    int null_fd = open("/dev/null", O_RDWR);
    // ssh-agent prints shell commands on its standard output, which would mix with the output of
    // the tests.
    dup2(null_fd, 1);
    execl(kAgent.c_str(), kAgent.c_str(), "-D", "-a", agent->socket_.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  // Stored before the wait, so that the destructor also ends the agent when Start returns a
  // failure below.
  agent->pid_ = pid;
  // Waits at most 500 * 10 ms, or 5 seconds, for the socket to appear.
  for (int i = 0; i < 500 && !fs::exists(agent->socket_); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(agent->socket_)) return Fail("ssh-agent did not make its socket");
  return agent;
}

Result<void> SSHAgentProcess::Add(const fs::path& key) {
  BRUME_TRY(RunProgram({"/usr/bin/env", "SSH_AUTH_SOCK=" + socket_, "/usr/bin/ssh-add", "-q", key.string()}, false,
                       std::chrono::seconds(30), dir_->Path().string()));
  return {};
}

// waitpid collects the ended agent, which would otherwise stay a zombie until the test process
// exits.
SSHAgentProcess::~SSHAgentProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace brume::testing
