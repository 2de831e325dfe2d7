// OpenDuckDB and the program it runs.
#include "db/duckdb/duckdb.h"

#include <cstdlib>
#include <filesystem>

#include "db/client_util.h"
#include "db/duckdb/duck_conn.h"
#include "paths/paths.h"
#include "proc/programs.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

std::unique_ptr<Catalog> NewDuckDBCatalog();

std::string DuckDBBinary() {
  if (const char* named = std::getenv("BRUME_DUCKDB"); named && *named) {
    // A BRUME_DUCKDB value that LookPath cannot resolve is no error; the search falls through to
    // the installed copy.
    if (!LookPath(named).empty()) return named;
  }
  std::string installed = paths::Join({paths::Bin("duckdb", "2.0.1"), "duckdb"});
  if (IsExecutable(installed)) return installed;
  return "";
}

std::string DuckDBPath(const Config& cfg) {
  std::string path(scan::Trim(cfg.file_path));
  if (path == ":memory:") path.clear();
  if (path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // The slash goes along with the "~": joining "/data/a.db" to the home folder would discard the
    // home folder, because an absolute right side replaces the left.
    if (home && *home) path = (std::filesystem::path(home) / path.substr(2)).string();
  }
  return path;
}

Result<std::unique_ptr<SqlClient>> OpenDuckDB(const Context& ctx, const Config& cfg) {
  std::string bin = DuckDBBinary();
  if (bin.empty()) return Fail(std::string(kDuckDBMissing));
  std::string path = DuckDBPath(cfg);
  if (!path.empty()) {
    // A bare name such as "a.db" has an empty parent and skips this check. Only the folder must
    // exist, not the file.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      return Failf("folder does not exist: {}", folder.string());
    }
  }

  // The connector and the cleanup callback both hold this one process.
  auto proc = std::make_shared<DuckProc>(bin, path);
  SQLClientOptions options;
  options.kind = "duckdb";
  options.driver = std::make_unique<DuckConnector>(proc);
  options.cat = NewDuckDBCatalog();
  options.limits = PoolLimits{4, std::chrono::hours(24 * 365 * 10) /* no idle limit */};
  options.insert_returning = true;
  options.cleanup = [proc] { proc->Close(); };
  auto client = std::make_unique<SqlClient>(std::move(options));
  // DuckProc starts nothing when constructed, so this first statement is where a program or file
  // that cannot be opened shows up.
  if (auto ping = client->Ping(ctx); !ping) {
    client->Close();
    return Fail(ping.error());
  }
  if (auto row = client->DB().QueryRow(ctx, "SELECT current_database(), version()"); row && *row) {
    const Row& r = **row;
    client->SetIdentity(r.size() > 0 ? CellText(r[0]) : "", r.size() > 1 ? CellText(r[1]) : "");
  }
  // The identity query above may fail without failing the open; an empty database name then
  // becomes "memory".
  if (client->Database().empty()) client->SetIdentity("memory", client->ServerVersion());
  return client;
}

}  // namespace brume::db
