/*
 * Finds installed database servers and client tools by expanding folder patterns and asking server
 * programs for their version. DiscoverBuilds puts the download folder ahead of the caller's
 * patterns, CandidateDirs reduces them to distinct folders holding the program, and a version
 * probe turns each into an Installation or drops it. DropDuplicates keeps the first of equals and
 * FindTool searches builds in the order given, so both depend on the sorting done before them.
 * Probe results are shared between threads in a cache under version_mu.
 */
#include "engines/discover.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <re2/re2.h>

#include "paths/paths.h"
#include "proc/process.h"

namespace brume::engines {

namespace fs = std::filesystem;

// macOS folders first; on Linux also the folders where Debian and the vendors' Linux packages
// install these servers.
const std::vector<std::string> kPostgresDirs = {
    "/opt/homebrew/opt/postgresql@*/bin",
    "/opt/homebrew/opt/postgresql/bin",
    "/usr/local/opt/postgresql@*/bin",
    "/usr/local/opt/postgresql/bin",
    "/Applications/Postgres.app/Contents/Versions/*/bin",
    "/usr/local/pgsql/bin",
    "/opt/homebrew/bin",
    "/usr/local/bin",
#ifdef __linux__
    "/usr/lib/postgresql/*/bin",
    "/usr/pgsql-*/bin",
#endif
};
const std::vector<std::string> kLibpqDirs = {
    "/opt/homebrew/opt/libpq*/bin",
    "/usr/local/opt/libpq*/bin",
#ifdef __linux__
    "/usr/lib/postgresql/*/bin",
    "/usr/pgsql-*/bin",
#endif
};
// The shared bin folders and /usr/sbin are listed for MariaDB too, so a mysqld found there can be
// either server; IsMariaDBBinary tells them apart.
const std::vector<std::string> kMySQLDirs = {
    "/opt/homebrew/opt/mysql@*/bin",
    "/opt/homebrew/opt/mysql/bin",
    "/usr/local/opt/mysql@*/bin",
    "/usr/local/opt/mysql/bin",
    "/usr/local/mysql/bin",
    "/usr/local/mysql-*/bin",
    "/opt/homebrew/bin",
    "/usr/local/bin",
#ifdef __linux__
    "/usr/sbin",
#endif
};
const std::vector<std::string> kMySQLClientDirs = {"/opt/homebrew/opt/mysql-client*/bin",
                                                   "/usr/local/opt/mysql-client*/bin"};
const std::vector<std::string> kMariaDBDirs = {
    "/opt/homebrew/opt/mariadb@*/bin",
    "/opt/homebrew/opt/mariadb/bin",
    "/usr/local/opt/mariadb@*/bin",
    "/usr/local/opt/mariadb/bin",
    "/opt/homebrew/bin",
    "/usr/local/bin",
#ifdef __linux__
    "/usr/sbin",
#endif
};
const std::vector<std::string> kMongoDBDirs = {
    "/opt/homebrew/opt/mongodb-community*/bin",
    "/usr/local/opt/mongodb-community*/bin",
    "/opt/homebrew/bin",
    "/usr/local/bin",
#ifdef __linux__
    "/usr/bin",
#endif
};
const std::vector<std::string> kRedisDirs = {
    "/opt/homebrew/opt/redis/bin",
    "/opt/homebrew/opt/redis@*/bin",
    "/usr/local/opt/redis/bin",
    "/usr/local/opt/redis@*/bin",
    "/opt/homebrew/bin",
    "/usr/local/bin",
#ifdef __linux__
    "/usr/bin",
#endif
};

namespace {

// Program path + "@" + modification time → version output.
std::mutex version_mu;
std::map<std::string, std::string> version_cache;  // guarded by version_mu

}  // namespace

std::string BinaryVersionOutput(const std::string& program) {
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) return "";
  // stat follows links, so when an upgrade repoints a link the new target's time changes the key
  // and the program is run again.
  std::string key = fmt::format("{}@{}.{:09}", program, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  {
    // The lock is dropped before the program runs, so a slow one does not hold up other lookups.
    // Two threads may then probe the same program, and both store the result.
    std::lock_guard lock(version_mu);
    auto it = version_cache.find(key);
    if (it != version_cache.end()) return it->second;
  }
  auto out = RunCapture(Command{.path = program, .args = {"--version"}}, std::chrono::seconds(5));
  if (!out) return "";
  std::lock_guard lock(version_mu);
  version_cache[key] = *out;
  return *out;
}

std::string ExtractVersion(std::string_view text) {
  // Needs at least two numbers: "postgres (PostgreSQL) 16.4" gives "16.4", while "16" alone gives
  // nothing. A missing third group leaves its string empty.
  static const RE2 re(R"((\d+)\.(\d+)(?:\.(\d+))?)");
  std::string a, b, c;
  re2::StringPiece input(text.data(), text.size());
  if (!RE2::PartialMatch(input, re, &a, &b, &c)) return "";
  return c.empty() ? a + "." + b : a + "." + b + "." + c;
}

std::string BinaryVersion(const std::string& program) { return ExtractVersion(BinaryVersionOutput(program)); }

// MariaDB can install its server under the name mysqld, so the output is searched, not the file
// name. A failed probe counts as not MariaDB.
bool IsMariaDBBinary(const std::string& program) {
  std::string out = BinaryVersionOutput(program);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out.find("mariadb") != std::string::npos;
}

std::vector<std::string> Glob(const std::string& pattern) {
  glob_t g{};
  std::vector<std::string> out;
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; i++) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> CandidateDirs(const std::vector<std::string>& patterns, std::string_view program) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& pattern : patterns) {
    for (const auto& match : Glob(pattern)) {
      std::error_code ec;
      // Resolving links exposes two patterns that lead to one folder; a dangling link fails here
      // and is skipped.
      auto real = fs::canonical(match, ec);
      if (ec) continue;
      if (!IsExecutable(paths::Join({real.string(), program}))) continue;
      if (!seen.insert(real.string()).second) continue;
      // The path goes out as matched, not resolved: InstallationAt in the download code compares
      // binDir with the unresolved install path. The first pattern to reach a folder decides its
      // spelling.
      out.push_back(match);
    }
  }
  return out;
}

std::string SourceFor(std::string_view folder) {
  std::string root = paths::Root();
  // Every string starts with an empty one, so without the first test an empty root would claim
  // every folder.
  if (!root.empty() && folder.starts_with(root)) return "brume";
  if (folder.find("/Cellar/") != std::string_view::npos || folder.find("/homebrew/") != std::string_view::npos ||
      folder.starts_with("/usr/local/opt")) {
    return "homebrew";
  }
  if (folder.find("Postgres.app") != std::string_view::npos) return "postgres.app";
  return "system";
}

int CompareVersions(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view v) {
    std::vector<long> out;
    size_t start = 0;
    while (start <= v.size()) {
      size_t dot = v.find('.', start);
      std::string_view part = v.substr(start, dot == std::string_view::npos ? v.size() - start : dot - start);
      long n = 0;
      bool number = !part.empty();
      for (char c : part) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          number = false;
          break;
        }
        n = n * 10 + (c - '0');
      }
      // A part that is empty or holds a non-digit counts as 0 as a whole: "16.4rc1" becomes 16, 0.
      out.push_back(number ? n : 0);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; i++) {
    // Missing parts count as 0, so "16" equals "16.0"; comparing numbers puts 8.0.9 below 8.0.36,
    // which text order would not.
    long x = i < pa.size() ? pa[i] : 0;
    long y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<Installation> DiscoverBuilds(std::string_view engine, std::string_view program,
                                         const std::vector<std::string>& dirs, const MajorRule& major) {
  std::vector<std::string> patterns = {paths::Join({paths::BinRoot(engine), "*", "bin"})};
  patterns.insert(patterns.end(), dirs.begin(), dirs.end());
  std::vector<Installation> builds;
  for (const auto& dir : CandidateDirs(patterns, program)) {
    std::string version = BinaryVersion(paths::Join({dir, program}));
    // A program that cannot run or reports no version is no usable build; a fresh download that
    // fails to start is noticed this way.
    if (version.empty()) continue;
    builds.push_back(Installation{.engine = std::string(engine),
                                  .version = version,
                                  .major = major(version),
                                  .binDir = dir,
                                  .source = SourceFor(dir)});
  }
  std::stable_sort(builds.begin(), builds.end(), [](const Installation& x, const Installation& y) {
    int c = CompareVersions(x.version, y.version);
    if (c != 0) return c > 0;
    return x.source == "brume" && y.source != "brume";
  });
  return builds;
}

std::vector<Installation> DropDuplicates(std::vector<Installation> builds) {
  std::set<std::string> seen;
  std::vector<Installation> out;
  for (auto& b : builds) {
    // The source is part of the key, so 16.4 from Homebrew and 16.4 from the download folder both
    // stay.
    if (seen.insert(b.version + "|" + b.source).second) out.push_back(std::move(b));
  }
  return out;
}

std::string FindTool(std::string_view tool, const std::string& bin_dir, const std::vector<Installation>& builds,
                     const std::vector<std::string>& patterns) {
  if (!bin_dir.empty()) {
    std::string p = paths::Join({bin_dir, tool});
    if (IsExecutable(p)) return p;
  }
  for (const auto& b : builds) {
    std::string p = paths::Join({b.binDir, tool});
    if (IsExecutable(p)) return p;
  }
  for (const auto& pattern : patterns) {
    auto matches = Glob(paths::Join({pattern, tool}));
    // Sorting through reverse iterators gives descending text order, so postgresql@17 is tried
    // before postgresql@16. This holds within one pattern; an earlier pattern still beats a later
    // one.
    std::sort(matches.rbegin(), matches.rend());
    for (const auto& m : matches) {
      if (IsExecutable(m)) return m;
    }
  }
  return LookPath(tool);
}

}  // namespace brume::engines
