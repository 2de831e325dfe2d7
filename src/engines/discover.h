// Finding installed server builds and client tools, and probing program versions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/driver.h"
#include "proc/programs.h"

namespace brume::engines {

// Candidate folder lists (glob patterns), tried after our own download folder.
extern const std::vector<std::string> kPostgresDirs;
extern const std::vector<std::string> kLibpqDirs;
extern const std::vector<std::string> kMySQLDirs;
extern const std::vector<std::string> kMySQLClientDirs;
extern const std::vector<std::string> kMariaDBDirs;
extern const std::vector<std::string> kMongoDBDirs;
extern const std::vector<std::string> kRedisDirs;

// What the program prints for "--version", cached by path and modification time; empty
// when it cannot be examined or takes longer than 5 s (not cached then).
std::string BinaryVersionOutput(const std::string& program);
// The first "N.N[.N]" of the version output; empty when none.
std::string BinaryVersion(const std::string& program);
// The first "N.N[.N]" in a text.
std::string ExtractVersion(std::string_view text);
bool IsMariaDBBinary(const std::string& program);

std::vector<std::string> CandidateDirs(const std::vector<std::string>& patterns, std::string_view program);
std::string SourceFor(std::string_view folder);
int CompareVersions(std::string_view a, std::string_view b);

using MajorRule = std::function<std::string(std::string_view version)>;
// Builds whose server program reports a version, newest first, "brume" first among equals.
std::vector<Installation> DiscoverBuilds(std::string_view engine, std::string_view program,
                                         const std::vector<std::string>& dirs, const MajorRule& major);
// Drops a build when an earlier one has the same version and source.
std::vector<Installation> DropDuplicates(std::vector<Installation> builds);
// The first executable tool: in bin_dir, in the builds, in the patterns (newest match first),
// then on PATH; empty when none.
std::string FindTool(std::string_view tool, const std::string& bin_dir, const std::vector<Installation>& builds,
                     const std::vector<std::string>& patterns);

// Glob matches in lexical order.
std::vector<std::string> Glob(const std::string& pattern);

}  // namespace brume::engines
