/*
 * Resolves a tool name to an executable file by trying the PATH folders in order, the first match
 * winning. A name with a slash skips the search and is only checked.
 */
#include "proc/programs.h"

#include <sys/stat.h>

#include <cstdlib>

#include "paths/paths.h"

namespace brume {

bool IsExecutable(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0;
}

std::string LookPath(std::string_view tool) {
  if (tool.find('/') != std::string_view::npos) return IsExecutable(std::string(tool)) ? std::string(tool) : "";
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry, as in "/bin::/usr/bin", means the current folder.
    std::string candidate = paths::Join({dir.empty() ? std::string_view(".") : dir, tool});
    if (IsExecutable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return "";
}

}  // namespace brume
