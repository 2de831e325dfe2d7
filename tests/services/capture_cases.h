// Helpers of the capture tests: a write reviewed, applied and reverted through the bridge,
// and the table read back with the database's own command-line client, which shares no code
// with the client under test.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "services/write_fixture.h"
#include "support/internal.h"

namespace brume::servicestest {

// The output of a command-line client, or "error: ..." with what it said.
inline std::string Cli(std::vector<std::string> argv) {
  // The program by its name on the search path.
  if (const char* path = std::getenv("PATH"); path != nullptr && argv[0].find('/') == std::string::npos) {
    for (std::string_view rest = path; !rest.empty();) {
      std::string_view dir = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
      std::filesystem::path candidate = std::filesystem::path(dir) / argv[0];
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
        argv[0] = candidate.string();
        break;
      }
    }
  }
  auto out = testing::RunProgram(argv, false, std::chrono::seconds(60), "");
  if (!out) return "error: " + out.error().Message();
  std::string text = *out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

inline std::string Psql(const std::string& conninfo, const std::string& sql) {
  return Cli({"psql", "-X", "-q", "-A", "-t", "-F", "|", "-v", "ON_ERROR_STOP=1", "-c", sql, conninfo});
}

inline std::string MariaDBCli(const testing::MariaDBServer& server, const std::string& database,
                              const std::string& sql) {
  return Cli({"mariadb", "--protocol=TCP", "-h", server.Host(), "-P", std::to_string(server.Port()), "-u",
              server.User(), "-p" + server.Password(), "--batch", "--skip-column-names", "-D", database, "-e", sql});
}

// Waits for a lock Brume still holds (the store writes its logs after answering) instead of
// failing at once with "database is locked".
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
  return Cli({"sqlite3", "-batch", "-cmd", ".timeout 60000", file, sql});
}

// Preview and apply through the bridge; the preview, then the apply's answer.
struct Reviewed {
  Json preview;
  Result<Json> applied = Fail("not applied");
};

inline Reviewed ReviewApply(WriteRoot& root, const std::string& key, const std::string& database,
                            const std::string& sql) {
  Reviewed out;
  auto p = root.Call("PreviewWrite", {key, database, Script(sql)});
  EXPECT_TRUE(p) << sql << ": " << p.error().Message();
  if (!p) return out;
  out.preview = *p;
  out.applied = root.Call("ApplyWrite", {(*p)["previewId"]});
  return out;
}

// The rows of a previewed statement as "key: before → after" of one column ("-": no row),
// in key order.
inline std::vector<std::string> RowImages(const Json& statement, const std::string& key, const std::string& column) {
  auto cell = [&column](const Json& image) {
    if (image.is_null()) return std::string("-");
    const Json& v = image[column];
    return v.is_null() ? std::string("NULL") : v.get<std::string>();
  };
  std::vector<std::string> out;
  for (const Json& row : statement["rows"]) {
    out.push_back(row["key"][key].get<std::string>() + ": " + cell(row["before"]) + " → " + cell(row["after"]));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reverts a change-log entry (preview, then apply); the apply's answer, or why not.
inline Result<Json> Revert(WriteRoot& root, int64_t entry) {
  auto p = root.Call("PreviewRevert", {entry});
  if (!p) return p;
  if (!(*p)["conflicts"].empty()) return Fail("conflicts: " + (*p)["conflicts"].dump());
  return root.Call("ApplyWrite", {(*p)["previewId"]});
}

}  // namespace brume::servicestest
