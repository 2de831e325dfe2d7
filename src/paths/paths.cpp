#include "paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <vector>

namespace brume::paths {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Like mkdir -p: parents 0755 (less the umask), the root itself 0700, since it holds host
// names, user names, query history and keys. An existing root that is Brume's (the default
// one, or any holding brume.db) is tightened to 0700; other existing folders keep their mode.
void MakeRoot(const std::string& path, bool ours) {
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string prefix = pos == std::string::npos ? path : path.substr(0, pos);
    if (!prefix.empty()) ::mkdir(prefix.c_str(), pos == std::string::npos ? 0700 : 0755);
    if (pos == std::string::npos) break;
  }
  struct stat st {};
  if (!ours) ours = ::stat(Join({path, "brume.db"}).c_str(), &st) == 0;
  if (ours && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 &&
      st.st_uid == ::geteuid()) {
    ::chmod(path.c_str(), 0700);
  }
}

}  // namespace

std::string Parent(std::string_view path) { return Join({path, ".."}); }

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? "" : Clean(joined);
}

// BRUME_HOME first; else the desktop's data folder ($XDG_DATA_HOME, an absolute path, or
// ~/.local/share), with TMPDIR standing in for a missing home. The path is cleaned once, so
// every derived path compares equal to what is built from it.
std::string Root() {
  std::string root;
  if (std::string home = Env("BRUME_HOME"); !home.empty()) {
    root = Clean(home);
  } else if (std::string xdg = Env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') {
    root = Join({xdg, "Brume"});
  } else {
    std::string base = Env("HOME");
    if (base.empty()) base = Env("TMPDIR");
    if (base.empty()) base = "/tmp";
    root = Join({base, ".local", "share", "Brume"});
  }
  // The default place is ours to tighten; a given BRUME_HOME only when it holds our database.
  MakeRoot(root, Env("BRUME_HOME").empty());
  return root;
}

std::string MetadataDB() { return Join({Root(), "brume.db"}); }
std::string KnownHosts() { return Join({Root(), "known_hosts"}); }
std::string BinRoot(std::string_view engine) { return Join({Root(), "bin", engine}); }
std::string Bin(std::string_view engine, std::string_view version) { return Join({Root(), "bin", engine, version}); }
std::string Instance(std::string_view id) { return Join({Root(), "instances", id}); }
std::string InstanceData(std::string_view id) { return Join({Instance(id), "data"}); }
std::string InstanceLog(std::string_view id) { return Join({Instance(id), "logs", "server.log"}); }
std::string InstanceSnapshots(std::string_view id) { return Join({Instance(id), "snapshots"}); }

}  // namespace brume::paths
