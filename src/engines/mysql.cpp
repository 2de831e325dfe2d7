/*
 * Runs a local mysqld: it builds the commands that initialise, start, dump and restore it, and
 * pings the server and lists, creates or resets databases over short client connections. Each of
 * those operations opens its own connection with MysqlOpen and sends its SQL through MysqlQuery,
 * which ties a blocked call to ctx. Dumps and restores are left to the mysqldump and mysql
 * programs that MySQLTool looks up. A data folder has to go through InitCommand before
 * ServerCommand can start a server on it.
 */
#include "engines/mysql.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include <mysql.h>

#include "engines/discover.h"
#include "paths/paths.h"

namespace brume::engines {

namespace fs = std::filesystem;

namespace {

#ifdef __linux__
constexpr std::string_view kMySQLClientAdvice = "apt install default-mysql-client";
#else
constexpr std::string_view kMySQLClientAdvice = "brew install mysql-client";
#endif
constexpr std::string_view kMySQLDownloadHost = "https://dev.mysql.com";

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using MysqlConn = std::unique_ptr<MYSQL, MysqlCloser>;

struct ResultCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using MysqlResult = std::unique_ptr<MYSQL_RES, ResultCloser>;

// A client over TCP to 127.0.0.1 on the instance's port, no default database, 3 s to dial.
Result<MysqlConn> MysqlOpen(const Context& ctx, const Credentials& creds) {
  BRUME_CHECK(ctx.Err());
  MysqlConn conn(mysql_init(nullptr));
  if (!conn) return Fail("mysql: out of memory");
  unsigned int timeout = 3;
  if (auto left = ctx.Remaining()) {
    // The option takes whole seconds, so the time left is rounded up and held between 1 and 3: 0.4
    // s gives 1, 2.2 s and 10 s both give 3. Rounding down could give 0, which is no usable limit.
    double secs = std::chrono::duration<double>(*left).count();
    timeout = std::clamp(static_cast<unsigned int>(std::ceil(secs)), 1u, 3u);
  }
  unsigned int io_timeout = 10;
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  // Options take effect only between mysql_init and mysql_real_connect.
  mysql_options(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(conn.get(), MYSQL_OPT_READ_TIMEOUT, &io_timeout);
  mysql_options(conn.get(), MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
  mysql_options(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(conn.get(), "127.0.0.1", creds.user.c_str(), creds.password.c_str(), nullptr,
                          static_cast<unsigned int>(creds.port), nullptr, 0)) {
    // After a failed connect the handle still holds the message; it is copied out before conn
    // frees the handle.
    return Fail(std::string(mysql_error(conn.get())));
  }
  return conn;
}

// Runs one statement; the end of ctx closes the socket under the blocked call.
Result<MysqlResult> MysqlQuery(const Context& ctx, MYSQL* conn, const std::string& sql) {
  BRUME_CHECK(ctx.Err());
  int fd = static_cast<int>(mysql_get_socket(conn));
  // shutdown wakes a blocked read or write but leaves the descriptor to the connection, which
  // closes it later. Closing it here could hit an unrelated file that had been given the same
  // number.
  auto hook = ctx.OnCancel([fd] { ::shutdown(fd, SHUT_RDWR); });
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
    // A call cut off by the hook reports a lost connection; the error of ctx is returned instead,
    // so the caller learns the real cause.
    if (ctx.Done()) return Fail(ctx.Err().error());
    return Fail(std::string(mysql_error(conn)));
  }
  MysqlResult result(mysql_store_result(conn));
  // mysql_store_result also returns null for a statement that produces no rows. Only a non-zero
  // field count shows that rows were due and could not be read. Success can therefore carry a null
  // result, which callers must check before use.
  if (!result && mysql_field_count(conn) != 0) {
    if (ctx.Done()) return Fail(ctx.Err().error());
    return Fail(std::string(mysql_error(conn)));
  }
  return result;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

// For "8.4.13" the dots are at 1 and 3, so the first three characters, "8.4", are returned. "8.4"
// and "8" come back whole.
std::string MySQLMajor(std::string_view version) {
  size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  size_t second = version.find('.', first + 1);
  return std::string(second == std::string_view::npos ? version : version.substr(0, second));
}

// A backtick inside the name is doubled, so a`b becomes `a``b` and can't end the identifier early.
// Names can't be bound as statement parameters, so each one put into SQL here passes through this
// function.
std::string MySQLQuoteIdent(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// Both kind and id are in the name, so servers running side by side get separate sockets: "mysql"
// and "a1" give /tmp/brume-mysql-a1.sock.
std::string MySQLSocketPath(std::string_view kind, std::string_view id) {
  return fmt::format("/tmp/brume-{}-{}.sock", kind, id);
}

// ---- Shared operations on a running server. ----

Result<void> MySQL::Ping(const Context& ctx, const Credentials& creds) const {
  auto conn = BRUME_TRY(MysqlOpen(ctx, creds));
  if (mysql_ping(conn.get()) != 0) return Fail(std::string(mysql_error(conn.get())));
  return {};
}

Result<void> MySQL::Bootstrap(const Context& ctx, const Credentials& creds) const {
  // With no database named there is nothing to create, and no connection is made. Otherwise a
  // repeated call does no harm, thanks to IF NOT EXISTS.
  if (creds.database.empty()) return {};
  auto conn = BRUME_TRY(MysqlOpen(ctx, creds));
  BRUME_TRY(MysqlQuery(ctx, conn.get(), "CREATE DATABASE IF NOT EXISTS " + MySQLQuoteIdent(creds.database)));
  return {};
}

Result<std::vector<std::string>> MySQL::ListDatabases(const Context& ctx, const Credentials& creds) const {
  auto conn = BRUME_TRY(MysqlOpen(ctx, creds));
  auto result = BRUME_TRY(MysqlQuery(ctx, conn.get(), "SHOW DATABASES"));
  std::vector<std::string> out;
  if (!result) return out;
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    // The lengths belong to the row just fetched and must be read again for each one.
    unsigned long* lengths = mysql_fetch_lengths(result.get());
    if (!row[0]) continue;
    std::string name(row[0], lengths[0]);
    // These schemas belong to the server and are not the user's databases.
    if (name == "mysql" || name == "information_schema" || name == "performance_schema" || name == "sys") continue;
    out.push_back(std::move(name));
  }
  if (mysql_errno(conn.get()) != 0) return Fail(std::string(mysql_error(conn.get())));
  return out;
}

Result<void> MySQL::ResetDatabase(const Context& ctx, const Credentials& creds, const std::string& name) const {
  auto conn = BRUME_TRY(MysqlOpen(ctx, creds));
  BRUME_TRY(MysqlQuery(ctx, conn.get(), "DROP DATABASE IF EXISTS " + MySQLQuoteIdent(name)));
  // The database must exist again afterwards, because RestoreCommand names it and the dump has no
  // CREATE DATABASE statement. MySQL commits each of the two statements on its own, so a failure
  // here leaves the database dropped.
  BRUME_TRY(MysqlQuery(ctx, conn.get(), "CREATE DATABASE " + MySQLQuoteIdent(name)));
  return {};
}

int MySQL::StopSignal() const { return SIGTERM; }

std::string MySQL::Refusal() const { return RootRefusal(Label(), ::geteuid()); }

std::string MySQL::PIDFile(const Spec& spec) const { return paths::Join({spec.dataDir, "brume.pid"}); }

// ---- MySQL builds. ----

std::vector<Installation> MySQL::Discover() const {
  std::vector<Installation> found;
  for (auto& b : DiscoverBuilds("mysql", "mysqld", kMySQLDirs, MySQLMajor)) {
    // MariaDB can also install a program called mysqld, so the name alone doesn't prove that a
    // build is MySQL's.
    if (!IsMariaDBBinary(paths::Join({b.binDir, "mysqld"}))) found.push_back(std::move(b));
  }
  return DropDuplicates(std::move(found));
}

// MySQL's own server builds, one line per version: version, size in MB, pinned SHA-256 of this
// platform's archive (empty until read from the publisher; an unpinned build is refused).
// On Linux they are the generic linux-glibc tarballs, xz-compressed.
struct MySQLBuild {
  std::string_view version;
  int size_mb;
  std::string_view sha256;
};
constexpr MySQLBuild kMySQLBuilds[] = {
    {"9.7.0", 190, ""},
    {"8.4.13", 180, ""},
};

#if defined(__linux__) && defined(__aarch64__)
// The asset's ending and the format below describe the same compression and must change together.
constexpr std::string_view kMySQLAsset = "linux-glibc2.17-aarch64.tar.xz";
constexpr std::string_view kMySQLFormat = "tar.xz";
#elif defined(__linux__)
constexpr std::string_view kMySQLAsset = "linux-glibc2.28-x86_64.tar.xz";
constexpr std::string_view kMySQLFormat = "tar.xz";
#else
constexpr std::string_view kMySQLAsset = "macos15-arm64.tar.gz";
constexpr std::string_view kMySQLFormat = "tar.gz";
#endif

// The folder in the URL uses the short version and the file name the full one: 8.4.13 gives
// MySQL-8.4/mysql-8.4.13- followed by the platform's asset.
std::vector<Download> MySQL::Downloads() const {
  std::vector<Download> out;
  for (const auto& b : kMySQLBuilds) {
    out.push_back(Download{
        .engine = "mysql",
        .version = std::string(b.version),
        .label = fmt::format("MySQL {}", b.version),
        .url = fmt::format("{}/Downloads/MySQL-{}/mysql-{}-{}", kMySQLDownloadHost, MySQLMajor(b.version), b.version,
                           kMySQLAsset),
        .format = std::string(kMySQLFormat),
        .sizeMb = b.size_mb,
        .sha256 = std::string(b.sha256),
    });
  }
  return out;
}

// mysql.ibd holds the data dictionary of MySQL 8 and later and is written during initialisation,
// so a folder that merely exists doesn't count.
bool MySQL::IsInitialized(const std::string& data_dir) const { return Exists(paths::Join({data_dir, "mysql.ibd"})); }

Result<Command> MySQL::InitCommand(const Spec& spec) const {
  std::string mysqld = paths::Join({spec.binDir, "mysqld"});
  if (!IsExecutable(mysqld)) return Failf("mysqld not found in {}", spec.binDir);
  // The initialiser refuses an existing folder even when it is empty.
  std::error_code ec;
  // Only an empty folder is removed. One with files in it stays, and the initialiser then refuses
  // it, so existing data is not overwritten.
  if (fs::is_directory(spec.dataDir, ec) && fs::is_empty(spec.dataDir, ec)) fs::remove(spec.dataDir, ec);
  // mysqld accepts --no-defaults only as the first argument; it keeps the machine's own option
  // files from changing the result. --initialize-insecure creates root with an empty password.
  return Command{.path = mysqld,
                 .args = {"--no-defaults", "--initialize-insecure", "--datadir=" + spec.dataDir,
                          "--basedir=" + paths::Parent(spec.binDir)},
                 .env = CleanEnv()};
}

Result<Command> MySQL::ServerCommand(const Spec& spec) const {
  std::string mysqld = paths::Join({spec.binDir, "mysqld"});
  if (!IsExecutable(mysqld)) return Failf("mysqld not found in {}", spec.binDir);
  // The server listens on loopback only. The X Protocol is switched off because it would open a
  // second port, on which two servers could collide.
  return Command{
      .path = mysqld,
      .args = {"--no-defaults", "--datadir=" + spec.dataDir, "--basedir=" + paths::Parent(spec.binDir),
               "--port=" + std::to_string(spec.port), "--bind-address=127.0.0.1",
               "--socket=" + MySQLSocketPath("mysql", spec.id), "--mysqlx=OFF", "--pid-file=" + PIDFile(spec),
               "--disable-log-bin", "--character-set-server=utf8mb4", "--collation-server=utf8mb4_unicode_ci"},
      .env = CleanEnv()};
}

Result<std::string> MySQL::MySQLTool(std::string_view tool, const std::string& bin_dir) const {
  std::string path = FindTool(tool, bin_dir, Discover(), kMySQLClientDirs);
  if (path.empty()) return Failf("{} not found — install it with `{}`", tool, kMySQLClientAdvice);
  return path;
}

Result<Command> MySQL::DumpCommand(const Spec& spec, const std::string& database, const std::string& file) const {
  auto tool = BRUME_TRY(MySQLTool("mysqldump", spec.binDir));
  auto env = CleanEnv();
  // The password travels in the environment, because arguments can be seen in the process list.
  env.push_back("MYSQL_PWD=" + spec.password);
  // --single-transaction reads InnoDB tables from one consistent snapshot without locking them.
  // Routines and events are left out of a dump unless asked for, and --no-tablespaces avoids the
  // need for the PROCESS privilege.
  return Command{.path = tool,
                 .args = {"--no-defaults", "--protocol=TCP", "-h", "127.0.0.1", "-P", std::to_string(spec.port), "-u",
                          spec.user, "--single-transaction", "--routines", "--triggers", "--events", "--no-tablespaces",
                          "--result-file=" + file, database},
                 .env = std::move(env)};
}

// The arguments name no input file: mysql reads the SQL from standard input, which whoever runs
// the command has to supply.
Result<Command> MySQL::RestoreCommand(const Spec& spec, const std::string& database) const {
  auto tool = BRUME_TRY(MySQLTool("mysql", spec.binDir));
  auto env = CleanEnv();
  env.push_back("MYSQL_PWD=" + spec.password);
  return Command{.path = tool,
                 .args = {"--no-defaults", "--protocol=TCP", "-h", "127.0.0.1", "-P", std::to_string(spec.port), "-u",
                          spec.user, database},
                 .env = std::move(env)};
}

}  // namespace brume::engines
