// A throwaway MariaDB 10.11 server: a copy of a cached mariadb-install-db result in a
// temporary folder, then mariadbd with networking on loopback and an init file that creates
// the test user.
#include <mysql.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/internal.h"
#include "support/servers.h"

namespace brume::testing {

namespace fs = std::filesystem;

namespace {

// Start checks that the programs exist, picks a random password when none is given and leaves the
// rest to Launch. Launch copies the template data folder from InstalledTemplate, writes the init
// file, then starts mariadbd on a free port and polls until Probe can log in and run a query. It
// tries another port only when the log says the port was taken; other failures come back with the
// end of the log. Data, socket, log and certificates of a server live in its own temporary folder.
const fs::path kInstallDb = "/usr/bin/mariadb-install-db";
const fs::path kMariadbd = "/usr/sbin/mariadbd";

// One TCP connection with the test user's credentials; empty on success.
std::string Probe(const std::string& host, int port, const std::string& user, const std::string& password, bool tls) {
  MYSQL* conn = mysql_init(nullptr);
  // Two seconds, so that one stuck connection does not use up the time Launch has for polling.
  unsigned int timeout = 2;
  mysql_optionsv(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (tls) {
    my_bool on = 1, off = 0;
    // Enforcing TLS makes the probe fail when the server came up without it. The certificate is
    // not verified, since the question is only whether TLS works.
    mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
  }
  std::string error;
  if (mysql_real_connect(conn, host.c_str(), user.c_str(), password.c_str(), nullptr, static_cast<unsigned>(port),
                         nullptr, 0) == nullptr) {
    error = mysql_error(conn);
    // The caller reads an empty string as success, so a failure without a message needs a text of
    // its own.
    if (error.empty()) error = "connection failed";
  } else if (mysql_query(conn, "SELECT 1") != 0) {
    error = mysql_error(conn);
  } else {
    mysql_free_result(mysql_store_result(conn));
  }
  mysql_close(conn);
  return error;
}

// InnoDB settings for throwaway servers, shared by the install and the server so that
// the server finds the files it expects.
const std::vector<std::string> kInnodbArgs = {
    "--innodb-buffer-pool-size=32M", "--innodb-log-file-size=8M",    "--innodb-flush-log-at-trx-commit=0",
    "--innodb-doublewrite=0",        "--skip-innodb-use-native-aio",
};

// The system tables made by mariadb-install-db, made once per machine and server build
// (installing them takes seconds, copying them a fraction of that) and kept in the
// temporary folder. Built aside and renamed into place, so a concurrent test program
// either sees a complete template or none.
Result<fs::path> InstalledTemplate() {
  struct stat st {};
  if (stat(kMariadbd.c_str(), &st) != 0) return Failf("stat {}", kMariadbd.string());
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec) / fmt::format("brume-test-cache-{}", geteuid());
  if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return Failf("mkdir {}", root.string());
  struct stat rst {};
  // An existing folder was accepted above, so its state is checked here. lstat does not follow a
  // symbolic link, so a link under this name is refused, as is a folder of another user or one
  // with any group or other bits: mode 0755 & 077 leaves 055.
  if (lstat(root.c_str(), &rst) != 0 || !S_ISDIR(rst.st_mode) || rst.st_uid != geteuid() || (rst.st_mode & 077) != 0) {
    return Failf("{} must be a folder of this user that no one else can write", root.string());
  }
  // Size and modification time stand for the server build: 25000000 bytes changed at 1700000000
  // give "mariadb-25000000-1700000000". An upgraded mariadbd thus gets a template of its own
  // instead of one made by the old build.
  fs::path final_dir = root / fmt::format("mariadb-{}-{}", st.st_size, st.st_mtim.tv_sec);
  if (fs::is_directory(final_dir / "mysql")) return final_dir;

  TempDir build("brume-mariadb-install");
  // As root, the install below runs as the server user, which must be able to write here.
  BRUME_CHECK(build.GiveToServerUser());
  fs::path data = build.Path() / "data";
  std::vector<std::string> argv = {kInstallDb.string(),
                                   "--no-defaults",
                                   "--datadir=" + data.string(),
                                   "--auth-root-authentication-method=normal",
                                   "--skip-test-db",
                                   "--skip-name-resolve"};
  argv.insert(argv.end(), kInnodbArgs.begin(), kInnodbArgs.end());
  BRUME_TRY(RunProgram(argv, true, std::chrono::seconds(120), build.Path().string()));
  // When another test program got there first, the rename fails because the target folder is not
  // empty. Its template serves as well, so this is an error only if no template is in place.
  if (rename(data.c_str(), final_dir.c_str()) != 0 && !fs::is_directory(final_dir / "mysql")) {
    return Failf("rename {} to {}: {}", data.string(), final_dir.string(), std::strerror(errno));
  }
  return final_dir;
}

}  // namespace

Result<std::unique_ptr<MariaDBServer>> MariaDBServer::Start(MariaDBOptions options) {
  BRUME_CHECK(RequireProgram(kInstallDb, "MariaDB 10.11 (Debian package mariadb-server)"));
  BRUME_CHECK(RequireProgram(kMariadbd, "MariaDB 10.11 (Debian package mariadb-server)"));
  std::unique_ptr<MariaDBServer> server(new MariaDBServer());
  // Settled before Launch, which uses the password twice: in the init file and in the probe.
  if (options.password.empty()) options.password = RandomPassword();
  server->options_ = std::move(options);
  BRUME_CHECK_CTX(server->Launch(), "start MariaDB");
  return server;
}

Result<void> MariaDBServer::Launch() {
  dir_ = std::make_unique<TempDir>("brume-mariadb");
  data_dir_ = dir_->Path() / "data";
  socket_ = dir_->Path() / "mysqld.sock";
  BRUME_CHECK(dir_->GiveToServerUser());

  fs::path installed = BRUME_TRY(InstalledTemplate());
  std::error_code ec;
  fs::copy(installed, data_dir_, fs::copy_options::recursive, ec);
  if (ec) return Failf("copy {} to {}: {}", installed.string(), data_dir_.string(), ec.message());
  // The copy was made by the current user after the folder was handed over, so it needs a change
  // of owner of its own.
  BRUME_CHECK(GiveToServerUser(data_dir_));

  // Anonymous accounts would shadow the test user for local connections.
  std::string user = SingleQuoted(options_.user);
  fs::path init = dir_->Path() / "init.sql";
  // The DELETE edits the grant table directly, so the server must reload it with FLUSH PRIVILEGES
  // before the change counts. A second launch attempt reuses this data folder and runs the file
  // again, which IF NOT EXISTS allows for.
  BRUME_CHECK(WriteFile(init, fmt::format("DELETE FROM mysql.global_priv WHERE User='';\n"
                                          "FLUSH PRIVILEGES;\n"
                                          "CREATE USER IF NOT EXISTS {}@'%' IDENTIFIED BY {};\n"
                                          "GRANT ALL PRIVILEGES ON *.* TO {}@'%' WITH GRANT OPTION;\n",
                                          user, SingleQuoted(options_.password), user)));
  BRUME_CHECK(GiveToServerUser(init));

  // --no-defaults must be the first option; it keeps the machine's own configuration files out of
  // the server.
  std::vector<std::string> base = {
      kMariadbd.string(),
      "--no-defaults",
      "--datadir=" + data_dir_.string(),
      "--socket=" + socket_.string(),
      "--pid-file=" + (dir_->Path() / "mariadbd.pid").string(),
      "--tmpdir=" + dir_->Path().string(),
      "--init-file=" + init.string(),
      "--skip-networking=0",
      "--bind-address=127.0.0.1",
      "--skip-name-resolve",
      "--character-set-server=utf8mb4",
      "--collation-server=utf8mb4_general_ci",
      "--skip-log-bin",
      "--innodb-fast-shutdown=2",  // nothing here needs to survive the server
      "--log-warnings=1",
  };
  base.insert(base.end(), kInnodbArgs.begin(), kInnodbArgs.end());
  if (options_.tls) {
    fs::path cert = dir_->Path() / "server.crt";
    fs::path key = dir_->Path() / "server.key";
    // The server may run as another user who cannot read the caller's files, so it gets copies
    // that only their owner can read.
    BRUME_CHECK(CopyForServer(options_.tls->cert, cert, fs::perms::owner_read | fs::perms::owner_write));
    BRUME_CHECK(CopyForServer(options_.tls->key, key, fs::perms::owner_read | fs::perms::owner_write));
    base.push_back("--ssl-cert=" + cert.string());
    base.push_back("--ssl-key=" + key.string());
    if (!options_.tls->ca.empty()) {
      fs::path ca = dir_->Path() / "ca.crt";
      BRUME_CHECK(CopyForServer(options_.tls->ca, ca, fs::perms::owner_read | fs::perms::owner_write));
      base.push_back("--ssl-ca=" + ca.string());
    }
  }
  if (options_.require_secure_transport) base.emplace_back("--require-secure-transport=ON");
  // The caller's arguments come after the defaults because the last setting of an option wins. The
  // port is added later still, so it cannot be changed from here.
  for (const auto& a : options_.args) base.push_back(a);

  fs::path log = dir_->Path() / "server.log";
  std::string last_error;
  for (int attempt = 0; attempt < kLaunchAttempts; attempt++) {
    // Another process can take the port between this call and the server's bind, hence a new port
    // for each attempt.
    port_ = BRUME_TRY(FreePort());
    std::vector<std::string> argv = base;
    argv.push_back("--port=" + std::to_string(port_));
    BRUME_CHECK(process_.Spawn(argv, log));

    auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    last_error.clear();
    while (process_.Running() && std::chrono::steady_clock::now() < deadline) {
      if (PortAcceptsConnections(port_)) {
        // An open port is not enough: the login also proves that the init file created the user
        // and, when asked for, that TLS works.
        last_error = Probe(host_, port_, options_.user, options_.password, options_.tls.has_value());
        if (last_error.empty()) return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked before Stop, after which the process would count as ended in any case.
    bool ended = !process_.Running();
    std::string how = process_.ExitDescription();
    process_.Stop(SIGKILL, std::chrono::milliseconds(0));
    // A server that runs but refuses the login would do the same on another port, so there is no
    // further attempt.
    if (!ended && !last_error.empty()) return Failf("server up but the connection failed: {}", last_error);
    last_error = ended ? "mariadbd ended (" + how + ")" : "mariadbd did not accept connections in time";
    std::string tail = ReadTail(log);
    if (tail.find("Address already in use") == std::string::npos) break;
  }
  return Failf("{}; log {}:\n{}", last_error, log.string(), ReadTail(log));
}

MariaDBServer::~MariaDBServer() { Stop(); }

void MariaDBServer::Stop() { process_.Stop(SIGTERM); }

MariaDBServer& MariaDBServer::Shared() { return SharedServer<MariaDBServer>(); }

}  // namespace brume::testing
