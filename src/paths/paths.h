// Every location under the data root. No other code builds these paths.
#pragma once

#include <string>
#include <string_view>

namespace brume::paths {

// The data root, cleaned: BRUME_HOME when set, else $XDG_DATA_HOME/Brume, else
// <home>/.local/share/Brume (TMPDIR, then /tmp, without a home). Created 0700 when missing; a failure is ignored
// and surfaces later as the failure of whatever writes into it.
std::string Root();

std::string MetadataDB();                                            // Root/brume.db
std::string KnownHosts();                                            // Root/known_hosts
std::string BinRoot(std::string_view engine);                        // Root/bin/<engine>
std::string Bin(std::string_view engine, std::string_view version);  // Root/bin/<engine>/<version>
std::string Instance(std::string_view id);                           // Root/instances/<id>
std::string InstanceData(std::string_view id);                       // .../data
std::string InstanceLog(std::string_view id);                        // .../logs/server.log
std::string InstanceSnapshots(std::string_view id);                  // .../snapshots

// Joins elements with "/" and cleans the result lexically (no "." or empty elements,
// ".." resolved where possible, no trailing separator).
std::string Join(std::initializer_list<std::string_view> elements);
// Lexical clean of a slash-separated path; the empty path gives ".".
std::string Clean(std::string_view path);
// The folder holding path, cleaned.
std::string Parent(std::string_view path);

}  // namespace brume::paths
