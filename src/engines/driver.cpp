/*
 * Builds the root refusal text and the environment lists used around engine commands. CleanEnv
 * copies the process environment into owned strings and PrependPath edits such a list by value, so
 * the process's own environment stays unchanged.
 */
#include "engines/driver.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

extern char** environ;

namespace brume::engines {

std::string RootRefusal(std::string_view label, unsigned euid) {
  if (euid != 0) return "";
  return fmt::format("{} refuses to run as root: run Brume as a regular user", label);
}

std::vector<std::string> CleanEnv() {
  static constexpr std::array<std::string_view, 15> kClientVars = {
      "PGHOST",          "PGPORT",      "PGUSER",       "PGDATA",           "PGDATABASE",
      "PGPASSWORD",      "PGSERVICE",   "MYSQL_PWD",    "MYSQL_HOME",       "MYSQL_TCP_PORT",
      "MYSQL_UNIX_PORT", "MARIADB_PWD", "MARIADB_HOME", "MARIADB_TCP_PORT", "MARIADB_UNIX_PORT"};
  std::vector<std::string> out;
  for (char** e = environ; e && *e; e++) {
    std::string_view entry(*e);
    // The whole name is compared, so PGPORT is dropped while PGPORTX stays; an entry without "="
    // has no name to test and is kept.
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = entry.substr(0, eq);
      if (std::find(kClientVars.begin(), kClientVars.end(), name) != kClientVars.end()) continue;
    }
    out.emplace_back(entry);
  }
  return out;
}

std::vector<std::string> PrependPath(std::vector<std::string> env, const std::string& folder) {
  if (folder.empty()) return env;
  bool found = false;
  for (auto& e : env) {
    if (e.starts_with("PATH=")) {
      e.insert(5, folder + ":");  // after "PATH="
      found = true;
    }
  }
  // With no PATH at all, /opt/x gives PATH=/opt/x:/usr/bin:/bin, so system tools can still be
  // found.
  if (!found) env.push_back("PATH=" + folder + ":/usr/bin:/bin");
  return env;
}

}  // namespace brume::engines
