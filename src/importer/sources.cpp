// Where the tools keep their files, detection, scanning and duplicate marks. On Linux the
// tools' macOS paths are read under the home folder, where a copied home folder holds them.
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "importer/importer.h"
#include "importer/plist.h"

namespace brume::importer {
namespace {

using Parser = Result<std::vector<Candidate>> (*)(const Context&, const std::string&);

// Finds each tool's connections file and turns it into candidates, driven by a table with one row
// per tool. Detection goes through every row and parses what it finds to count entries; scanning
// picks the row by id, unless the caller gives a path, and then the content decides the parser.
// MarkDuplicates is a separate pass over the candidates against the saved connections.
struct KnownSource {
  std::string_view id;
  std::string_view name;
  bool listedWhenAbsent;
  // An initializer_list does not own its elements; they live as long as the kSources rows they
  // were written in, so a row should not be filled from a temporary list.
  std::initializer_list<std::string_view> files;  // under the home folder
  Parser parse;
};

// Rows are reported in this order. Within a row the first file found wins, so later paths are not
// read once an earlier one exists.
const KnownSource kSources[] = {
    {"tableplus",
     "TablePlus",
     true,
     {"Library/Application Support/com.tinyapp.TablePlus/Data/Connections.plist",
      "Library/Application Support/com.tinyapp.TablePlus-setapp/Data/Connections.plist",
      "Library/Containers/com.tinyapp.TablePlus/Data/Library/Application Support/com.tinyapp.TablePlus/Data/"
      "Connections.plist"},
     ParseTablePlusFile},
    {"tablepro",
     "TablePro",
     true,
     {"Library/Application Support/TablePro/connections.json",
      "Library/Containers/com.TablePro/Data/Library/Application Support/TablePro/connections.json"},
     ParseTableProFile},
    {"sequel-ace",
     "Sequel Ace",
     false,
     {"Library/Containers/com.sequel-ace.sequel-ace/Data/Library/Application Support/Sequel Ace/Data/Favorites.plist",
      "Library/Application Support/Sequel Pro/Data/Favorites.plist"},
     ParseSequelAceFile},
};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // Building a std::string from a null pointer is undefined, so an unset HOME becomes empty, which
  // FirstFile reads as nothing found.
  return home != nullptr ? home : "";
}

// The first existing regular file, or empty: a folder, a pipe or a device at the tool's
// path is not its file.
std::string FirstFile(const std::string& home, const KnownSource& source) {
  // Joined to an empty home, the paths would be looked up relative to the working directory.
  if (home.empty()) return "";
  for (std::string_view rel : source.files) {
    std::filesystem::path p = std::filesystem::path(home) / rel;
    // With an error code, a path that cannot be examined counts as absent and the next is tried,
    // where the other overload would throw.
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return "";
}

}  // namespace

std::vector<Source> DetectSourcesInHome(const Context& ctx, const std::string& home) {
  std::vector<Source> out;
  for (const KnownSource& s : kSources) {
    Source src{.id = std::string(s.id), .name = std::string(s.name)};
    src.path = FirstFile(home, s);
    if (src.path.empty()) {
      if (s.listedWhenAbsent) out.push_back(std::move(src));
      continue;
    }
    src.detected = true;
    auto parsed = s.parse(ctx, src.path);
    // A file that fails to parse is still listed as detected, with a count of 0; its error appears
    // when the source is scanned.
    src.count = parsed ? static_cast<int64_t>(parsed->size()) : 0;
    out.push_back(std::move(src));
  }
  return out;
}

std::vector<Source> DetectSources(const Context& ctx) { return DetectSourcesInHome(ctx, HomeFolder()); }

Result<std::vector<Candidate>> ScanSourceInHome(const Context& ctx, const std::string& home, std::string_view source_id,
                                                const std::string& path) {
  // A given path takes precedence over source_id, which is then not even checked.
  if (!path.empty()) return ParseAnyFile(ctx, path);
  for (const KnownSource& s : kSources) {
    if (s.id != source_id) continue;
    std::string file = FirstFile(home, s);
    if (file.empty()) return Failf("{} connections file not found in your home folder", s.name);
    return s.parse(ctx, file);
  }
  return Failf("unknown import source {}", Quote(source_id));
}

Result<std::vector<Candidate>> ScanSource(const Context& ctx, std::string_view source_id, const std::string& path) {
  return ScanSourceInHome(ctx, HomeFolder(), source_id, path);
}

Result<std::string> ReadConnectionsFile(const Context& ctx, const std::string& path) {
  return ReadFileLimited(ctx, path, kMaxConnectionsFileBytes, "connections file");
}

Result<std::vector<Candidate>> ParseAnyFile(const Context& ctx, const std::string& path) {
  std::string bytes = BRUME_TRY(ReadConnectionsFile(ctx, path));
  std::string_view trimmed = TrimUnicodeSpace(bytes);
  if (trimmed.empty()) return Fail("file is empty");
  // The trimmed view serves only to find the first visible character; the parsers get the bytes
  // whole. XML starts with "<" and a binary list with "b", so neither is mistaken for JSON.
  if (trimmed.front() == '[' || trimmed.front() == '{') return ParseJsonConnections(bytes);
  return ParsePlistFile(bytes);
}

// Marks are only set, never cleared, and candidates are not compared with each other.
void MarkDuplicates(std::vector<Candidate>& candidates, const std::vector<store::Connection>& saved) {
  for (Candidate& c : candidates) {
    for (const store::Connection& s : saved) {
      if (ConnectionsMatch(c.connection, s)) {
        c.duplicate = true;
        break;
      }
    }
  }
}

}  // namespace brume::importer
