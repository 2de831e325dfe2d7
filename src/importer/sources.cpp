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

using Parser = Result<std::vector<Candidate>> (*)(const std::string&);

struct KnownSource {
  std::string_view id;
  std::string_view name;
  bool listedWhenAbsent;
  std::initializer_list<std::string_view> files;  // under the home folder
  Parser parse;
};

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
  return home != nullptr ? home : "";
}

// The first existing file that is not a folder, or empty.
std::string FirstFile(const std::string& home, const KnownSource& source) {
  if (home.empty()) return "";
  for (std::string_view rel : source.files) {
    std::filesystem::path p = std::filesystem::path(home) / rel;
    std::error_code ec;
    auto status = std::filesystem::status(p, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return p.string();
  }
  return "";
}

}  // namespace

std::vector<Source> DetectSourcesInHome(const std::string& home) {
  std::vector<Source> out;
  for (const KnownSource& s : kSources) {
    Source src{.id = std::string(s.id), .name = std::string(s.name)};
    src.path = FirstFile(home, s);
    if (src.path.empty()) {
      if (s.listedWhenAbsent) out.push_back(std::move(src));
      continue;
    }
    src.detected = true;
    auto parsed = s.parse(src.path);
    src.count = parsed ? static_cast<int64_t>(parsed->size()) : 0;
    out.push_back(std::move(src));
  }
  return out;
}

std::vector<Source> DetectSources() { return DetectSourcesInHome(HomeFolder()); }

Result<std::vector<Candidate>> ScanSourceInHome(const std::string& home, std::string_view source_id,
                                                const std::string& path) {
  if (!path.empty()) return ParseAnyFile(path);
  for (const KnownSource& s : kSources) {
    if (s.id != source_id) continue;
    std::string file = FirstFile(home, s);
    if (file.empty()) return Failf("{} connections file not found in your home folder", s.name);
    return s.parse(file);
  }
  return Failf("unknown import source {}", Quote(source_id));
}

Result<std::vector<Candidate>> ScanSource(std::string_view source_id, const std::string& path) {
  return ScanSourceInHome(HomeFolder(), source_id, path);
}

Result<std::vector<Candidate>> ParseAnyFile(const std::string& path) {
  std::string bytes = BRUME_TRY(ReadFileBytes(path));
  std::string_view trimmed = TrimUnicodeSpace(bytes);
  if (trimmed.empty()) return Fail("file is empty");
  if (trimmed.front() == '[' || trimmed.front() == '{') return ParseTableProBytes(bytes);
  std::string xml = BRUME_TRY(EnsureXMLPlist(bytes));
  bool sequel = xml.find("<key>Favorites Root</key>") != std::string::npos ||
                (xml.find("<key>Children</key>") != std::string::npos &&
                 xml.find("<key>mysql_host</key>") != std::string::npos);
  return sequel ? ParseSequelAceXML(xml) : ParseTablePlusXML(xml);
}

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
