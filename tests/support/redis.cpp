// A throwaway Redis 7 server with nothing saved to disk.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/internal.h"
#include "support/servers.h"

namespace brume::testing {

namespace fs = std::filesystem;

namespace {

const fs::path kRedisServer = "/usr/bin/redis-server";

// Sends PING and reads the first reply line: "+PONG", or "-NOAUTH ..." with a password.
std::string PingLine(int port) {
  // An empty result means there was no connection or no reply; Launch treats it as not ready and
  // tries again.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string line;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // A Redis protocol array with one string of 4 bytes. The array in memory also holds a closing
    // zero byte, so sizeof ping - 1 sends the 14 bytes of the command.
    const char ping[] = "*1\r\n$4\r\nPING\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE that
    // would end the test program.
    if (send(fd, ping, sizeof ping - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ping - 1)) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      char buf[256];
      // The reply may arrive in pieces, so reading goes on until a line end, a closed connection,
      // or one second without data.
      while (line.find("\r\n") == std::string::npos && poll(&p, 1, 1000) > 0) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return line;
}

}  // namespace

Result<std::unique_ptr<RedisServer>> RedisServer::Start(RedisOptions options) {
  BRUME_CHECK(RequireProgram(kRedisServer, "Redis 7 (Debian package redis-server)"));
  std::unique_ptr<RedisServer> server(new RedisServer());
  server->options_ = std::move(options);
  // On failure the unique_ptr destroys the server object, whose destructor stops a process that is
  // still running.
  BRUME_CHECK_CTX(server->Launch(), "start Redis");
  return server;
}

Result<void> RedisServer::Launch() {
  dir_ = std::make_unique<TempDir>("brume-redis");
  BRUME_CHECK(dir_->GiveToServerUser());

  // Redis must stay in the foreground: as a daemon it would leave the process group that Spawn
  // created, and Stop could no longer reach it. These arguments are shared by all attempts; the
  // port is added per attempt.
  std::vector<std::string> base = {
      kRedisServer.string(), "--bind", "127.0.0.1", "--dir", dir_->Path().string(), "--save", "", "--appendonly", "no",
      "--daemonize",         "no",     "--logfile", "",      "--databases",         "16"};
  if (!options_.password.empty()) {
    base.insert(base.end(), {"--requirepass", options_.password});
  }
  if (options_.tls) {
    fs::path cert = dir_->Path() / "server.crt";
    fs::path key = dir_->Path() / "server.key";
    BRUME_CHECK(CopyForServer(options_.tls->cert, cert, fs::perms::owner_read | fs::perms::owner_write));
    BRUME_CHECK(CopyForServer(options_.tls->key, key, fs::perms::owner_read | fs::perms::owner_write));
    base.insert(base.end(), {"--tls-cert-file", cert.string(), "--tls-key-file", key.string()});
    // Without a CA, clients are not asked for a certificate. With one, "optional" accepts clients
    // that send none but verifies a certificate that is sent.
    if (options_.tls->ca.empty()) {
      base.insert(base.end(), {"--tls-auth-clients", "no"});
    } else {
      fs::path ca = dir_->Path() / "ca.crt";
      BRUME_CHECK(CopyForServer(options_.tls->ca, ca, fs::perms::owner_read | fs::perms::owner_write));
      base.insert(base.end(), {"--tls-ca-cert-file", ca.string(), "--tls-auth-clients", "optional"});
    }
  }
  // Placed after the defaults so a caller can override them, but before the port arguments, so
  // port_ stays the port the server uses.
  for (const auto& a : options_.args) base.push_back(a);

  fs::path log = dir_->Path() / "server.log";
  std::string last_error;
  for (int attempt = 0; attempt < kLaunchAttempts; attempt++) {
    port_ = BRUME_TRY(FreePort());
    std::vector<std::string> argv = base;
    if (options_.tls) {
      // Port 0 turns the plain TCP listener off, leaving port_ to TLS alone.
      argv.insert(argv.end(), {"--port", "0", "--tls-port", std::to_string(port_)});
    } else {
      argv.insert(argv.end(), {"--port", std::to_string(port_)});
    }
    BRUME_CHECK(process_.Spawn(argv, log));

    auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (process_.Running() && std::chrono::steady_clock::now() < deadline) {
      if (options_.tls) {
        // The TLS port listens once the server is up; a handshake proves nothing more.
        if (PortAcceptsConnections(port_)) return {};
      } else {
        std::string line = PingLine(port_);
        // A refusal for lack of a password proves readiness as well, since the server is answering
        // commands. Other replies, such as an error while data is loading, mean another try.
        if (line.starts_with("+PONG") || line.starts_with("-NOAUTH")) return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read before Stop, which would replace the server's own exit status with that of the SIGKILL.
    bool ended = !process_.Running();
    std::string how = process_.ExitDescription();
    process_.Stop(SIGKILL, std::chrono::milliseconds(0));
    last_error = ended ? "redis-server ended (" + how + ")" : "redis-server did not answer PING in time";
    // Another port can help only when this one was taken; other failures would repeat, so they end
    // the loop and are reported with the log.
    if (ReadTail(log).find("Address already in use") == std::string::npos) break;
  }
  return Failf("{}; log {}:\n{}", last_error, log.string(), ReadTail(log));
}

RedisServer::~RedisServer() { Stop(); }

// SIGTERM asks Redis for an orderly shutdown; what remains of its group after the grace period is
// killed.
void RedisServer::Stop() { process_.Stop(SIGTERM); }

RedisServer& RedisServer::Shared() { return SharedServer<RedisServer>(); }

}  // namespace brume::testing
