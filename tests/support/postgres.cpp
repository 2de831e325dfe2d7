// A throwaway PostgreSQL 15 cluster: initdb, then the postmaster run directly so that its
// process group is ours to stop.
#include <libpq-fe.h>
#include <signal.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/internal.h"
#include "support/servers.h"

namespace brume::testing {

namespace fs = std::filesystem;

namespace {

// Full path, because Spawn and RunProgram end in execve, which does not search PATH. The same
// folder also stands first in the PATH that child processes get.
const fs::path kPgBin = "/usr/lib/postgresql/15/bin";

}  // namespace

// Checks for both programs first, so a machine without PostgreSQL gets a clear message instead of
// an exec failure in a log. If Launch fails, the unique_ptr destroys the half-started server, and
// its destructor stops whatever is running.
Result<std::unique_ptr<PostgresServer>> PostgresServer::Start(PostgresOptions options) {
  BRUME_CHECK(RequireProgram(kPgBin / "initdb", "PostgreSQL 15 (Debian package postgresql-15)"));
  BRUME_CHECK(RequireProgram(kPgBin / "postgres", "PostgreSQL 15 (Debian package postgresql-15)"));
  std::unique_ptr<PostgresServer> server(new PostgresServer());
  // TCP logins use scram-sha-256, which cannot succeed without a password, so an empty one is
  // replaced before Launch writes it for initdb and ConnInfo hands it to clients.
  if (options.password.empty()) options.password = RandomPassword();
  server->options_ = std::move(options);
  BRUME_CHECK_CTX(server->Launch(), "start PostgreSQL");
  return server;
}

Result<void> PostgresServer::Launch() {
  dir_ = std::make_unique<TempDir>("brume-pg");
  data_dir_ = dir_->Path() / "data";
  // Must come before initdb: mkdtemp made the folder with access for its owner alone, and the
  // server user has to create the data folder inside it.
  BRUME_CHECK(dir_->GiveToServerUser());

  fs::path pwfile = dir_->Path() / "pwfile";
  BRUME_CHECK(WriteFile(pwfile, options_.password + "\n"));
  BRUME_CHECK(GiveToServerUser(pwfile));
  // initdb refuses to run as root, hence the switch to the server user. The password goes through
  // a file, which keeps it off the command line, and the file is removed once initdb has read it.
  BRUME_TRY(RunProgram(
      {(kPgBin / "initdb").string(), "-D", data_dir_.string(), "-U", options_.user, "--pwfile=" + pwfile.string(),
       "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
      true, std::chrono::seconds(60), dir_->Path().string()));
  fs::remove(pwfile);

  if (!options_.hba.empty()) {
    std::string hba;
    for (const auto& line : options_.hba) hba += line + "\n";
    BRUME_CHECK(WriteFile(data_dir_ / "pg_hba.conf", hba));
    BRUME_CHECK(GiveToServerUser(data_dir_ / "pg_hba.conf"));
  }

  std::vector<std::pair<std::string, std::string>> settings = {
      {"listen_addresses", "127.0.0.1"},
      {"unix_socket_directories", dir_->Path().string()},
      {"fsync", "off"},
      {"synchronous_commit", "off"},
      {"full_page_writes", "off"},
      {"max_connections", "100"},
      {"shared_buffers", "16MB"},
      {"logging_collector", "off"},
  };
  if (options_.tls) {
    fs::path cert = data_dir_ / "server.crt";
    fs::path key = data_dir_ / "server.key";
    // PostgreSQL refuses a private key that group or others can access, so the copy is readable
    // and writable by its owner alone and then handed to the server user.
    BRUME_CHECK(CopyForServer(options_.tls->cert, cert, fs::perms::owner_read | fs::perms::owner_write));
    BRUME_CHECK(CopyForServer(options_.tls->key, key, fs::perms::owner_read | fs::perms::owner_write));
    settings.emplace_back("ssl", "on");
    settings.emplace_back("ssl_cert_file", cert.string());
    settings.emplace_back("ssl_key_file", key.string());
    if (!options_.tls->ca.empty()) {
      fs::path ca = data_dir_ / "ca.crt";
      BRUME_CHECK(CopyForServer(options_.tls->ca, ca, fs::perms::owner_read | fs::perms::owner_write));
      settings.emplace_back("ssl_ca_file", ca.string());
    }
  }
  // Appended last because a later -c for the same name wins, which lets a caller override the
  // defaults above.
  for (const auto& s : options_.settings) settings.push_back(s);

  fs::path log = dir_->Path() / "server.log";
  std::string last_error;
  for (int attempt = 0; attempt < kLaunchAttempts; attempt++) {
    port_ = BRUME_TRY(FreePort());
    std::vector<std::string> argv = {(kPgBin / "postgres").string(), "-D", data_dir_.string(), "-p",
                                     std::to_string(port_)};
    for (const auto& [name, value] : settings) {
      argv.emplace_back("-c");
      argv.push_back(name + "=" + value);
    }
    BRUME_CHECK(process_.Spawn(argv, log));

    std::string probe = ConnInfo() + " connect_timeout=2 sslmode=prefer";
    auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (process_.Running() && std::chrono::steady_clock::now() < deadline) {
      // PQping reports a server that is up even when the login would be refused, so a real
      // connection must also succeed before the server counts as ready.
      if (PQping(probe.c_str()) == PQPING_OK) {
        PGconn* conn = PQconnectdb(probe.c_str());
        bool ok = PQstatus(conn) == CONNECTION_OK;
        if (!ok) last_error = PQerrorMessage(conn);
        PQfinish(conn);
        if (ok) return {};
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both values are taken before Stop, which reaps the process and would turn "running" into
    // "killed by signal 9".
    bool ended = !process_.Running();
    std::string how = process_.ExitDescription();
    process_.Stop(SIGKILL, std::chrono::milliseconds(0));
    if (!last_error.empty()) return Failf("server up but the connection failed: {}", last_error);
    last_error = ended ? "postgres ended (" + how + ")" : "postgres did not accept connections in time";
    // A port taken between FreePort and bind is worth another try; anything else is not.
    if (ReadTail(log).find("could not bind") == std::string::npos) break;
  }
  return Failf("{}; log {}:\n{}", last_error, log.string(), ReadTail(log));
}

PostgresServer::~PostgresServer() { Stop(); }

// SIGINT asks the postmaster for a fast shutdown that disconnects clients; SIGTERM would wait for
// open connections to close.
void PostgresServer::Stop() { process_.Stop(SIGINT); }

std::string PostgresServer::ConnInfo(std::string_view database) const {
  return fmt::format("host={} port={} user={} password={} dbname={}", host_, port_, SingleQuoted(options_.user),
                     SingleQuoted(options_.password), SingleQuoted(database));
}

PostgresServer& PostgresServer::Shared() { return SharedServer<PostgresServer>(); }

}  // namespace brume::testing
