// Saved connections of other database tools (TablePlus, TablePro, Sequel Ace), read from
// their files and turned into connections ready to save. Only reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "store/store.h"

namespace brume::importer {

struct Source {
  std::string id;  // tableplus, tablepro or sequel-ace
  std::string name;
  std::string path;
  bool detected = false;
  int64_t count = 0;
};
BRUME_JSON(Source, id, name, path, detected, count)

struct Candidate {
  std::string sourceId;
  std::string sourceName;
  std::string externalId;
  bool supported = false;
  std::string reason;
  bool isSample = false;
  bool duplicate = false;
  bool hasPassword = false;
  store::Connection connection;
};
BRUME_JSON(Candidate, sourceId, sourceName, externalId, supported, reason, isSample, duplicate, hasPassword, connection)

// Connections files are small: anything larger is not read.
inline constexpr size_t kMaxConnectionsFileBytes = size_t{16} << 20;

// The known tools' files under the user's home folder (HOME).
std::vector<Source> DetectSources(const Context& ctx);
std::vector<Source> DetectSourcesInHome(const Context& ctx, const std::string& home);
// A picked file (any format) when path is set, else the tool's own file.
Result<std::vector<Candidate>> ScanSource(const Context& ctx, std::string_view source_id, const std::string& path);
Result<std::vector<Candidate>> ScanSourceInHome(const Context& ctx, const std::string& home, std::string_view source_id,
                                                const std::string& path);
void MarkDuplicates(std::vector<Candidate>& candidates, const std::vector<store::Connection>& saved);

// The file forms read only a regular file of at most kMaxConnectionsFileBytes, and stop
// reading when ctx ends.
Result<std::vector<Candidate>> ParseAnyFile(const Context& ctx, const std::string& path);
Result<std::vector<Candidate>> ParseTableProFile(const Context& ctx, const std::string& path);
Result<std::vector<Candidate>> ParseTableProBytes(std::string_view bytes);
// The same records from a file the user picked: errors name the entry and field, not a tool.
Result<std::vector<Candidate>> ParseJsonConnections(std::string_view bytes);
Result<std::vector<Candidate>> ParseTablePlusFile(const Context& ctx, const std::string& path);
Result<std::vector<Candidate>> ParseTablePlusXML(std::string_view xml);
Result<std::vector<Candidate>> ParseSequelAceFile(const Context& ctx, const std::string& path);
Result<std::vector<Candidate>> ParseSequelAceXML(std::string_view xml);
// A property list's bytes (binary or XML): Sequel Ace's when it has that tool's keys, else
// TablePlus's.
Result<std::vector<Candidate>> ParsePlistFile(std::string_view bytes);
// The bytes of a connections file, within the bounds above.
Result<std::string> ReadConnectionsFile(const Context& ctx, const std::string& path);

// ---- Shared mappings, exposed for tests. ----
std::string MapEngine(std::string_view engine);
std::string MapSSLMode(std::string_view mode);
std::string MapSSHAuth(std::string_view method);
std::string InferEnv(std::string_view name, std::string_view label, std::string_view color);
std::string FirstPath(std::initializer_list<std::string_view> texts);
std::string FallbackName(const store::Connection& conn);
bool ConnectionsMatch(const store::Connection& candidate, const store::Connection& saved);
// "~/.ssh/id_rsa" when that file is missing from the home folder.
bool IsMissingDefaultRSAKey(std::string_view path);
// A connection with the defaults of a new one (tunnel disabled on port 22 with key auth).
store::Connection NewConnection();
// The candidate's unsupported reason: "Unsupported engine (<engine or unknown>)".
std::string UnsupportedReason(std::string_view engine);

}  // namespace brume::importer
