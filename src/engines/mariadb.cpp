/*
 * Finds MariaDB builds and turns an instance's spec into the commands that set up its data folder,
 * run its server, dump a database and restore one. The commands are only built here, not run, and
 * a program that cannot be found comes back as an error. Client tools are looked up under their
 * MariaDB name first and then under the older MySQL name, so the options have to suit whichever
 * was found.
 */
#include <filesystem>

#include "engines/discover.h"
#include "engines/mysql.h"
#include "paths/paths.h"

namespace brume::engines {

namespace fs = std::filesystem;

namespace {

#ifdef __linux__
constexpr std::string_view kMariaDBAdvice = "apt install mariadb-server";
constexpr std::string_view kMariaDBClientAdvice = "apt install mariadb-client";
#else
constexpr std::string_view kMariaDBAdvice = "brew install mariadb";
constexpr std::string_view kMariaDBClientAdvice = "brew install mariadb";
#endif

// MariaDB's own tools (and old ones that say so) want SSL switched off for a plain local server.
bool IsMariaDBTool(const std::string& path) {
  // The name is tested first, so the binary itself is examined only for a tool with another name,
  // such as a mysqldump shipped by MariaDB.
  return fs::path(path).filename().string().starts_with("mariadb") || IsMariaDBBinary(path);
}

}  // namespace

std::string MariaDB::InstallAdvice() const { return std::string(kMariaDBAdvice); }

std::vector<Installation> MariaDB::Discover() const {
  std::vector<Installation> found;
  for (auto& b : DiscoverBuilds("mariadb", "mariadbd", kMariaDBDirs, MySQLMajor)) {
    // A file called mariadbd is not proof enough; builds whose server does not identify as MariaDB
    // are left out.
    if (IsMariaDBBinary(paths::Join({b.binDir, "mariadbd"}))) found.push_back(std::move(b));
  }
  return DropDuplicates(std::move(found));
}

// Setting up a data folder creates the "mysql" system schema in it, so that folder marks a
// finished or at least begun setup. A missing or unreadable path counts as not initialized instead
// of throwing.
bool MariaDB::IsInitialized(const std::string& data_dir) const {
  std::error_code ec;
  return fs::is_directory(paths::Join({data_dir, "mysql"}), ec);
}

std::string MariaDB::FindMariaInstallDB(const std::string& bin_dir) const {
  std::string parent = paths::Parent(bin_dir);
  // The order is the preference: the newer name before the older, and bin before scripts. For
  // /opt/db/bin the first two tries are /opt/db/bin/mariadb-install-db and
  // /opt/db/scripts/mariadb-install-db.
  std::vector<std::string> candidates = {
      paths::Join({bin_dir, "mariadb-install-db"}),
      paths::Join({parent, "scripts", "mariadb-install-db"}),
      paths::Join({bin_dir, "mysql_install_db"}),
      paths::Join({parent, "scripts", "mysql_install_db"}),
#ifdef __linux__
      // Linux packages keep the server in sbin and the installer beside the clients in bin.
      paths::Join({parent, "bin", "mariadb-install-db"}),
      paths::Join({parent, "bin", "mysql_install_db"}),
#endif
  };
  for (const auto& c : candidates) {
    if (IsExecutable(c)) return c;
  }
  return "";
}

Result<Command> MariaDB::InitCommand(const Spec& spec) const {
  std::string installer = FindMariaInstallDB(spec.binDir);
  if (installer.empty()) return Failf("mariadb-install-db not found in {}", spec.binDir);
  std::error_code ec;
  fs::create_directories(spec.dataDir, ec);
  if (ec) return Failf("mkdir {}: {}", spec.dataDir, ec.message());
  // The --no-defaults option has to stay first, or the programs do not accept it; it keeps option
  // files on the machine out of the setup. The normal authentication method lets root log in over
  // TCP, where socket authentication would tie it to the system user.
  return Command{.path = installer,
                 .args = {"--no-defaults", "--datadir=" + spec.dataDir, "--basedir=" + paths::Parent(spec.binDir),
                          "--auth-root-authentication-method=normal", "--skip-test-db"},
                 .env = PrependPath(CleanEnv(), spec.binDir)};
}

Result<Command> MariaDB::ServerCommand(const Spec& spec) const {
  std::string server = paths::Join({spec.binDir, "mariadbd"});
  if (!IsExecutable(server)) return Failf("mariadbd not found in {}", spec.binDir);
  // Listens on the loopback address only, the same one Credentials hands to clients. The socket,
  // PID file and data folder belong to this instance, so several servers can run side by side.
  return Command{.path = server,
                 .args = {"--no-defaults", "--datadir=" + spec.dataDir, "--basedir=" + paths::Parent(spec.binDir),
                          "--port=" + std::to_string(spec.port), "--bind-address=127.0.0.1",
                          "--socket=" + MySQLSocketPath("mariadb", spec.id), "--pid-file=" + PIDFile(spec),
                          "--skip-log-bin", "--character-set-server=utf8mb4", "--collation-server=utf8mb4_unicode_ci"},
                 .env = CleanEnv()};
}

Result<std::string> MariaDB::MariaDBTool(std::string_view tool, std::string_view older,
                                         const std::string& bin_dir) const {
  auto builds = Discover();
  std::string path = FindTool(tool, bin_dir, builds, {});
  // Older builds ship the client only under its MySQL name; the error still names the newer one.
  if (path.empty()) path = FindTool(older, bin_dir, builds, {});
  if (path.empty()) return Failf("{} not found — install it with `{}`", tool, kMariaDBClientAdvice);
  return path;
}

Result<Command> MariaDB::DumpCommand(const Spec& spec, const std::string& database, const std::string& file) const {
  auto tool = BRUME_TRY(MariaDBTool("mariadb-dump", "mysqldump", spec.binDir));
  std::vector<std::string> args = {"--no-defaults"};
  // A MySQL tool found under the older name does not get this MariaDB option.
  if (IsMariaDBTool(tool)) args.emplace_back("--skip-ssl");
  // A single transaction gives a consistent dump of transactional tables without locking them
  // against writers. The tool writes the result file itself, so its standard output is not needed.
  for (std::string arg : {std::string("--protocol=TCP"), std::string("-h"), std::string("127.0.0.1"), std::string("-P"),
                          std::to_string(spec.port), std::string("-u"), spec.user, std::string("--single-transaction"),
                          std::string("--routines"), std::string("--triggers"), std::string("--events"),
                          std::string("--no-tablespaces"), "--result-file=" + file, database}) {
    args.push_back(std::move(arg));
  }
  auto env = CleanEnv();
  // The password travels in the environment because arguments show up in the process list.
  env.push_back("MYSQL_PWD=" + spec.password);
  return Command{.path = tool, .args = std::move(args), .env = std::move(env)};
}

// No file is named, so the client reads the dump from its standard input. DumpCommand's output
// does not create or select a database, which is why the target is given here and must already
// exist.
Result<Command> MariaDB::RestoreCommand(const Spec& spec, const std::string& database) const {
  auto tool = BRUME_TRY(MariaDBTool("mariadb", "mysql", spec.binDir));
  std::vector<std::string> args = {"--no-defaults"};
  if (IsMariaDBTool(tool)) args.emplace_back("--skip-ssl");
  for (std::string arg : {std::string("--protocol=TCP"), std::string("-h"), std::string("127.0.0.1"), std::string("-P"),
                          std::to_string(spec.port), std::string("-u"), spec.user, database}) {
    args.push_back(std::move(arg));
  }
  auto env = CleanEnv();
  env.push_back("MYSQL_PWD=" + spec.password);
  return Command{.path = tool, .args = std::move(args), .env = std::move(env)};
}

}  // namespace brume::engines
